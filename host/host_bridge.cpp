#include "host_bridge.h"

#include <QPointer>

#include "main_thread.h"

namespace corvella {

HostBridge::HostBridge(const CommandRouter& router, CommandContext context, QObject* parent)
    : QObject(parent), router_(router), context_(std::move(context)) {}

void HostBridge::invoke(const QString& callId, const QString& name, const QString& argsJson) {
  if (caller_is_interface_ && !caller_is_interface_()) return;
  QPointer<HostBridge> self(this);
  auto deliver = [self, callId](Reply reply) {
    const bool ok = reply.status == Reply::Status::Ok;
    const QString payload = QString::fromStdString(
        ok ? reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : reply.error);
    // Async answers arrive on a worker thread; the signal must leave from the bridge's.
    // Once the application is ending the answer is lost, as on any exit.
    post_to_main([self, callId, ok, payload] {
      if (self) emit self->answered(callId, ok, payload);
    });
  };
  router_.call_text(name.toStdString(), argsJson.toStdString(), context_, deliver);
}

void HostBridge::startWindowMove() {
  if (caller_is_interface_ && !caller_is_interface_()) return;
  if (mover_) mover_();
}

}  // namespace corvella
