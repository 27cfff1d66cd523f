/*
 * Runs a dispatch so that it can be cancelled by id from another command. The registry entry
 * opened here is shared with cancel_dispatch and is closed on both return and throw.
 */
#include "streamed_call.h"

#include "stream_registry.h"

namespace corvella {

Expected<DispatchResult> run_streamed(
    const std::optional<std::string>& stream_id, const CommandContext& context,
    const std::function<Expected<DispatchResult>(std::optional<StreamHooks>)>& dispatch) {
  if (!stream_id) return dispatch(std::nullopt);
  StreamRegistry& registry = stream_registry();
  std::shared_ptr<CancelSignal> signal = registry.open(*stream_id);
  if (!signal) return Failure{"A request is already streaming under the id " + *stream_id};
  StreamHooks hooks;
  hooks.cancel = signal;
  if (context.stream) {
    // Holds references to the caller's sink and id, so dispatch must not use the hook after it
    // returns.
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
  // A true answer from close means the request was cancelled, and that outranks a result that had
  // already arrived.
  if (registry.close(*stream_id, signal)) return Failure{std::string(kRequestCancelled)};
  return result;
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
