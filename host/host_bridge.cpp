#include "host_bridge.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include "main_thread.h"

namespace corvella {

HostBridge::HostBridge(const CommandRouter& router, CommandContext context, QObject* parent)
    : QObject(parent), router_(router), context_(std::move(context)) {}

void HostBridge::invoke(const QString& callId, const QString& name, const QString& argsJson) {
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

bool is_external_link(const QString& url) {
  for (const char* prefix : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}

void HostBridge::openExternal(const QString& url) {
  if (is_external_link(url)) QDesktopServices::openUrl(QUrl(url));
}

void HostBridge::startWindowMove() {
  if (mover_) mover_();
}

}  // namespace corvella
