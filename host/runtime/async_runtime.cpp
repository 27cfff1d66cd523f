#include "async_runtime.h"

#include <QThreadPool>

namespace corvella {

namespace {
QThreadPool* make_pool(int threads) {
  auto* p = new QThreadPool();  // lives for the process: tasks may outlast main()
  p->setMaxThreadCount(threads);
  p->setExpiryTimeout(30000);
  return p;
}
}  // namespace

void run_async(std::function<void()> task) {
  static QThreadPool* pool = make_pool(kAsyncThreads);
  pool->start(std::move(task));
}

void run_on_device_lane(std::function<void()> task) {
  static QThreadPool* pool = make_pool(kDeviceThreads);
  pool->start(std::move(task));
}

}  // namespace corvella
