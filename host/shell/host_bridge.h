// The object the page reaches over the web channel: every command call comes in
// through `invoke` and its answer goes back as `answered`, matched by call id. Calls
// are served only while the page shows the interface; any other document is ignored.
// At most `kMaxCallsInFlight` calls wait for their answers at a time: one past that is
// refused at once, so a page cannot pile up work (and its memory) without limit.
// A streamed dispatch's pieces go out as `streamed` (stream id, delta JSON) before the
// call's own answer, in the order they arrived.
#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <functional>

#include "command_router.h"

namespace corvella {

// Far above the console's own bursts (three sends with their reviews, the probes, the
// appends: a few dozen at most).
inline constexpr int kMaxCallsInFlight = 1000;

// The refusal of a call past the bound.
std::string too_many_calls_text();

class HostBridge : public QObject {
  Q_OBJECT
 public:
  HostBridge(const CommandRouter& router, CommandContext context, QObject* parent = nullptr);

  // Each value is taken as the page sent it, of any JSON type: the channel then has no
  // conversion of its own to make (or to report, value and all, when it cannot). The call
  // id and the name are read as text; the arguments must be JSON text.
  Q_INVOKABLE void invoke(const QJsonValue& callId, const QJsonValue& name, const QJsonValue& argsJson);
  // Starts moving the window with the pointer (a press on the page's drag region).
  Q_INVOKABLE void startWindowMove();

  void set_window_mover(std::function<void()> mover) { mover_ = std::move(mover); }
  // Whether the document now in the page is the interface; calls are ignored otherwise.
  void set_caller_check(std::function<bool()> check) { caller_is_interface_ = std::move(check); }

 signals:
  void answered(const QString& callId, bool ok, const QString& payload);
  void streamed(const QString& streamId, const QString& deltaJson);

 private:
  const CommandRouter& router_;
  CommandContext context_;
  std::function<void()> mover_;
  std::function<bool()> caller_is_interface_;
  void answer_went_out();

  int in_flight_ = 0;            // calls not yet answered; touched on the bridge's thread only
  int answered_since_trim_ = 0;  // answers since the memory of the last burst went back
  bool trim_planned_ = false;
};

}  // namespace corvella
