/*
 * Queues tasks for the application's thread; one mutex spans the flag check and the queueing, so
 * once stop_posting_to_main returns no post is still under way.
 */
#include "main_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <mutex>

namespace corvella {

namespace {
std::mutex posting_mutex;
bool posting_stopped = false;  // guarded by posting_mutex
}  // namespace

bool post_to_main(std::function<void()> task) {
  std::lock_guard lock(posting_mutex);
  QCoreApplication* app = QCoreApplication::instance();
  if (posting_stopped || !app) return false;
  // Queued even when called on the main thread, so the task never runs under the lock.
  QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
  return true;
}

bool on_main_thread_now() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void stop_posting_to_main() {
  std::lock_guard lock(posting_mutex);
  posting_stopped = true;
}

}  // namespace corvella
