// dispatch_agent_request and channel_identities: cloud channels. The key is read from
// the vault at the moment of the request and dropped with it.
#include "agent_dispatch.h"
#include "command_table.h"
#include "streamed_call.h"
#include "vault.h"

namespace corvella {

// The first command is async and may stream, so it carries admit_stream for the router to run
// before queueing. The router's waiting calls run the body directly, without that admission step.
CommandList agent_commands() {
  return {
      {"dispatch_agent_request", Runs::Async,
       [](const Args& args, CommandContext& context) -> CommandResult {
         AgentRequest request;
         request.channel = args.string("channel");
         request.prompt = args.string("prompt");
         request.provider = args.optional_string("provider");
         request.model = args.optional_string("model");
         request.max_tokens = args.optional_u32("maxTokens");
         request.signature = args.optional_string("signature");
         request.public_key = args.optional_string("publicKey");
         request.custom_blocklist = args.optional_ports("customBlocklist");
         const std::optional<std::string> stream_id = args.optional_stream_id("streamId");
         // Set up after the last argument is decoded, so a bad argument is reported as a rejection
         // even where there is no credential store.
         vault::StoreKeys keys(credential_store(context));
         // The callback uses request and keys by reference, so it has to finish before this body
         // returns.
         return to_json(or_fail(run_streamed(stream_id, context, [&](std::optional<StreamHooks> hooks) {
           request.stream = std::move(hooks);
           return dispatch_agent_request(request, keys, CloudSettings::from_environment());
         })));
       },
       Lane::Shared, admit_stream},
      {"channel_identities", Runs::Main,
       [](const Args& args, CommandContext&) -> CommandResult {
         // Starts as an array so that an empty channel list answers [] and not null.
         CommandResult identities = CommandResult::array();
         for (const auto& identity : channel_identities(args.strings("channels")))
           identities.push_back(to_json(identity));
         return identities;
       }},
  };
}

}  // namespace corvella
