// check_egress and default_blocked_ports (the egress policy); dispatch_local_request
// and unload_local_model (the local model runtimes).
#include "command_table.h"
#include "egress_policy.h"
#include "local_dispatch.h"
#include "streamed_call.h"

namespace corvella {

// Both commands run on the calling thread, and their answer is delivered before the router's call
// returns.
CommandList egress_commands() {
  return {
      {"check_egress", Runs::Main,
       [](const Args& args, CommandContext&) -> CommandResult {
         const std::string url = args.string("url");
         // Required here, unlike in the dispatch commands: a caller with no ports of its own must
         // send an empty array.
         const std::vector<std::uint16_t> custom = args.ports("customBlocklist");
         // check_url yields a reason only when it refuses; that text becomes the command's error,
         // and a null result means the URL may be used.
         if (auto reason = check_url(url, custom)) throw CommandFailure(*reason);
         return nullptr;
       }},
      {"default_blocked_ports", Runs::Main,
       [](const Args&, CommandContext&) -> CommandResult { return kDefaultBlockedPorts; }},
  };
}

// Only the dispatch can stream, so only it names admit_stream; unloading is a plain async call.
CommandList local_model_commands() {
  return {
      {"dispatch_local_request", Runs::Async,
       [](const Args& args, CommandContext& context) -> CommandResult {
         LocalDispatchRequest request;
         request.channel = args.string("channel");
         request.port = args.port("port");
         request.model = args.string("model");
         request.prompt = args.string("prompt");
         request.max_tokens = args.optional_u32("maxTokens");
         // A missing list becomes an empty one, so the request does not distinguish the two.
         request.custom_blocklist = args.optional_ports("customBlocklist").value_or(std::vector<std::uint16_t>{});
         const std::optional<std::string> stream_id = args.optional_stream_id("streamId");
         // The callback fills in the stream hooks just before dispatching, since run_streamed is
         // what supplies them.
         return to_json(or_fail(run_streamed(stream_id, context, [&](std::optional<StreamHooks> hooks) {
           request.stream = std::move(hooks);
           return dispatch_local_request(request);
         })));
       },
       Lane::Shared, admit_stream},
      {"unload_local_model", Runs::Async,
       [](const Args& args, CommandContext&) -> CommandResult {
         const std::string channel = args.string("channel");
         const std::uint16_t port = args.port("port");
         const std::string model = args.string("model");
         return or_fail(unload_local_model(channel, port, model));
       }},
  };
}

}  // namespace corvella
