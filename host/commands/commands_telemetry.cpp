// The audit telemetry commands: the log store, W&B streaming and the SIEM webhook.
// Secrets are read from the vault at the moment of the request and dropped with it.
#include "command_table.h"
#include "data_folder.h"
#include "log_store.h"
#include "siem_webhook.h"
#include "telemetry_args.h"
#include "vault.h"
#include "wandb_stream.h"

namespace corvella {

namespace {

// Called anew by each command that touches the log, so no folder value is kept between calls.
DataFolder data_folder() { return app_data_folder(); }

}  // namespace

// Every command here is async on the shared lane. Those that only change or send something answer
// null on success, and a module's failure text becomes the command's error through or_fail.
CommandList telemetry_commands() {
  return {
      {"append_telemetry", Runs::Async,
       [](const Args& args, CommandContext&) -> CommandResult {
         // Decoded before the log is touched, so a call with unusable events appends nothing.
         const auto events = events_arg(args, "events");
         or_fail(append_telemetry(data_folder(), events));
         return nullptr;
       }},
      {"read_telemetry", Runs::Async,
       [](const Args& args, CommandContext&) -> CommandResult {
         TelemetryQuery query;
         // Offset and limit are both required, and any u64 is passed on as it came; the filters
         // stay empty when absent or null.
         query.offset = args.u64("offset");
         query.limit = args.u64("limit");
         query.model_filter = args.optional_string("modelFilter");
         query.category = args.optional_string("category");
         query.for_display = args.optional_boolean("forDisplay").value_or(false);
         const TelemetryPage page = or_fail(read_telemetry(data_folder(), query));
         // An ordered object, so the page keeps its field order and a `cut` member added below
         // does not disturb the others.
         auto answer = to_ordered_json(page);
         // Only the viewer asks for display pages; other callers get the page as it was.
         if (query.for_display) answer["cut"] = page.cut;
         return answer;
       }},
      {"delete_telemetry_event", Runs::Async,
       [](const Args& args, CommandContext&) -> CommandResult {
         const std::string id = args.string("id");
         or_fail(delete_telemetry_event(data_folder(), id));
         return nullptr;
       }},
      {"clear_telemetry", Runs::Async,
       [](const Args&, CommandContext&) -> CommandResult {
         or_fail(clear_telemetry(data_folder()));
         return nullptr;
       }},
      {"telemetry_file_path", Runs::Async,
       [](const Args&, CommandContext&) -> CommandResult { return or_fail(telemetry_file_path(data_folder())); }},
      {"stream_to_wandb", Runs::Async,
       [](const Args& args, CommandContext& context) -> CommandResult {
         const auto events = events_arg(args, "events");
         const std::string session_id = args.string("sessionId");
         // The credential store is needed only from here on; without one the command fails before
         // anything is streamed, but after its arguments have been judged.
         vault::StoreKeys keys(credential_store(context));
         return or_fail(stream_to_wandb(events, session_id, keys, WandbSettings::from_environment()));
       }},
      {"post_siem_event", Runs::Async,
       [](const Args& args, CommandContext& context) -> CommandResult {
         const std::string url = args.string("url");
         // Both arguments are decoded before the store is reached, so a malformed call is rejected
         // without reading a secret.
         const TelemetryEvent event = event_arg(args, "event");
         vault::StoreKeys keys(credential_store(context));
         or_fail(post_siem_event(url, event, keys));
         return nullptr;
       }},
  };
}

}  // namespace corvella
