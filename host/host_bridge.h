// The object the page reaches over the web channel: every command call comes in
// through `invoke` and its answer goes back as `answered`, matched by call id.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "command_router.h"

namespace corvella {

class HostBridge : public QObject {
  Q_OBJECT
 public:
  HostBridge(const CommandRouter& router, CommandContext context, QObject* parent = nullptr);

  Q_INVOKABLE void invoke(const QString& callId, const QString& name, const QString& argsJson);
  // Opens a link with the system's default handler (links with target "_blank").
  Q_INVOKABLE void openExternal(const QString& url);
  // Starts moving the window with the pointer (a press on the page's drag region).
  Q_INVOKABLE void startWindowMove();

  void set_window_mover(std::function<void()> mover) { mover_ = std::move(mover); }

 signals:
  void answered(const QString& callId, bool ok, const QString& payload);

 private:
  const CommandRouter& router_;
  CommandContext context_;
  std::function<void()> mover_;
};

// True for the addresses that may leave the web view for the default handler.
bool is_external_link(const QString& url);

}  // namespace corvella
