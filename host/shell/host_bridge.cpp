#include "host_bridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <chrono>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "json_text.h"
#include "main_thread.h"

namespace corvella {

namespace {

// A string as it is; any other value as its JSON text, so that no other type can pass
// for a string (the number 5 is "5", never a command's name).
QString text_of(const QJsonValue& value) {
  if (value.isString()) return value.toString();
  const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// Answers that make a burst worth giving memory back after, and the quiet it waits for.
constexpr int kBurstCalls = 200;
constexpr std::chrono::milliseconds kQuietAfterBurst{500};
}  // namespace

std::string too_many_calls_text() {
  return "Too many calls in flight: " + std::to_string(kMaxCallsInFlight) +
         " are waiting for their answers; this one was refused. Try again once some have answered.";
}

HostBridge::HostBridge(const CommandRouter& router, CommandContext context, QObject* parent)
    : QObject(parent), router_(router), context_(std::move(context)) {
  // Deltas come from a worker thread; posted in order, they leave in order, and before
  // the answer that the same worker posts after them.
  QPointer<HostBridge> self(this);
  context_.stream = [self](const std::string& stream_id, const std::string& delta_json) {
    post_to_main([self, id = QString::fromStdString(stream_id), delta = QString::fromStdString(delta_json)] {
      if (self) emit self->streamed(id, delta);
    });
  };
}

void HostBridge::invoke(const QJsonValue& callIdValue, const QJsonValue& nameValue, const QJsonValue& argsJson) {
  if (caller_is_interface_ && !caller_is_interface_()) return;
  const QString callId = text_of(callIdValue);
  // A lone surrogate would become '?' below; no command's name has one, so such a name
  // still matches nothing.
  const std::string name = text_of(nameValue).toStdString();
  QPointer<HostBridge> self(this);
  if (in_flight_ >= kMaxCallsInFlight) {
    emit answered(callId, false, QString::fromStdString(too_many_calls_text()));
    return;
  }
  ++in_flight_;
  auto deliver = [self, callId](Reply reply) {
    const bool ok = reply.status == Reply::Status::Ok;
    const QString payload = QString::fromStdString(ok ? compact_json(reply.value) : reply.error);
    // Async answers arrive on a worker thread; the signal must leave from the bridge's.
    // Once the application is ending the answer is lost, as on any exit.
    post_to_main([self, callId, ok, payload] {
      if (!self) return;
      emit self->answered(callId, ok, payload);
      self->answer_went_out();
    });
  };
  if (!argsJson.isString()) {
    router_.refuse_args(name, "arguments must be sent as JSON text", deliver);
    return;
  }
  // Text from the page is UTF-16 and may be ill-formed (a lone surrogate). Converted, it
  // would carry '?' in its place and a key or an event could be stored altered: refused.
  const QString args = argsJson.toString();
  if (!args.isValidUtf16()) {
    router_.refuse_args(name, "not valid Unicode text", deliver);
    return;
  }
  router_.call_text(name, args.toStdString(), context_, deliver);
}

void HostBridge::answer_went_out() {
  --in_flight_;
  ++answered_since_trim_;
  if (in_flight_ > 0 || answered_since_trim_ < kBurstCalls || trim_planned_) return;
  // A burst has ended: the allocator keeps the memory its calls needed unless told to
  // give it back. Done once things are quiet, on this thread, between events.
  trim_planned_ = true;
  QTimer::singleShot(kQuietAfterBurst, this, [this] {
    trim_planned_ = false;
    if (in_flight_ > 0) return;  // another burst began: its own end trims
    answered_since_trim_ = 0;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  });
}

void HostBridge::startWindowMove() {
  if (caller_is_interface_ && !caller_is_interface_()) return;
  if (mover_) mover_();
}

}  // namespace corvella
