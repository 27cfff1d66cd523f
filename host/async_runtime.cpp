#include "async_runtime.h"

#include <QThreadPool>

namespace corvella {

namespace {
QThreadPool& pool() {
  static QThreadPool* instance = [] {
    auto* p = new QThreadPool();  // lives for the process: tasks may outlast main()
    p->setMaxThreadCount(kAsyncThreads);
    p->setExpiryTimeout(30000);
    return p;
  }();
  return *instance;
}
}  // namespace

void run_async(std::function<void()> task) { pool().start(std::move(task)); }

}  // namespace corvella
