#include "streamed_call.h"

#include "stream_registry.h"

namespace corvella {

Expected<DispatchResult> run_streamed(
    const std::optional<std::string>& stream_id, const CommandContext& context,
    const std::function<Expected<DispatchResult>(std::optional<StreamHooks>)>& dispatch) {
  if (!stream_id) return dispatch(std::nullopt);
  StreamRegistry& registry = stream_registry();
  std::shared_ptr<CancelSignal> signal = context.admitted_cancel;
  if (!signal) signal = registry.open(*stream_id);
  if (!signal) return Failure{"A request is already streaming under the id " + *stream_id};
  StreamHooks hooks;
  hooks.cancel = signal;
  if (context.stream) {
    hooks.on_delta = [&sink = context.stream, &id = *stream_id](const StreamDelta& delta) {
      sink(id, delta_json(delta));
    };
  }
  Expected<DispatchResult> result = [&]() -> Expected<DispatchResult> {
    try {
      return dispatch(std::move(hooks));
    } catch (...) {
      registry.close(*stream_id, signal);
      throw;
    }
  }();
  if (registry.close(*stream_id, signal)) return Failure{std::string(kRequestCancelled)};
  return result;
}

namespace {

// Leaves the registry entry of an admitted call, unless its body already did.
class AdmittedStream {
 public:
  AdmittedStream(std::string id, std::shared_ptr<CancelSignal> signal)
      : id_(std::move(id)), signal_(std::move(signal)) {}
  AdmittedStream(const AdmittedStream&) = delete;
  AdmittedStream& operator=(const AdmittedStream&) = delete;
  ~AdmittedStream() { stream_registry().close(id_, signal_); }

 private:
  std::string id_;
  std::shared_ptr<CancelSignal> signal_;
};

}  // namespace

std::shared_ptr<void> admit_stream(const nlohmann::json& args, CommandContext& context) {
  if (!args.is_object()) return nullptr;
  auto it = args.find("streamId");
  if (it == args.end()) return nullptr;
  std::optional<std::string> id;
  try {
    id = Args("streamId", nlohmann::json{{"streamId", *it}}).optional_stream_id("streamId");
  } catch (const BridgeRejection&) {
    return nullptr;
  }
  if (!id) return nullptr;
  std::shared_ptr<CancelSignal> signal = stream_registry().open(*id);
  if (!signal) return nullptr;
  context.admitted_cancel = signal;
  return std::make_shared<AdmittedStream>(*id, std::move(signal));
}

CommandList stream_commands() {
  return {
      {"cancel_dispatch", Runs::Main,
       [](const Args& args, CommandContext&) -> CommandResult {
         const std::optional<std::string> id = args.optional_stream_id("streamId");
         if (!id) args.string("streamId");  // absent or null: the same rejection as any missing key
         return stream_registry().cancel(*id);
       }},
  };
}

}  // namespace corvella
