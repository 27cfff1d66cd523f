// libFuzzer target for the arguments of the telemetry commands as the bridge and the
// CLI hand them over: JSON text through the command router (parse, depth limit,
// decoding, the router's own catch-all) into the argument reads the telemetry
// commands make, events included. The commands' work (the log, W&B, the SIEM post)
// is left out: it reaches the keyring and the network, and only decoding is fuzzed.
//
// Every call must be answered with a result or a rejection naming the command, never
// with an internal error, and every accepted event must write and read back as itself.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "command_router.h"
#include "event_check.h"
#include "telemetry_args.h"
#include "telemetry_event.h"

namespace {

using namespace corvella;
using fuzz::require;

CommandResult events_result(const std::vector<TelemetryEvent>& events) {
  CommandResult out = CommandResult::array();
  for (const auto& e : events) {
    fuzz::require_round_trip(e);
    out.push_back(to_ordered_json(e));
  }
  return out;
}

const CommandRouter& router() {
  static const CommandRouter instance(
      CommandList{
          {"append_telemetry", Runs::Async,
           [](const Args& args, CommandContext&) -> CommandResult {
             return events_result(events_arg(args, "events"));
           }},
          {"stream_to_wandb", Runs::Async,
           [](const Args& args, CommandContext&) -> CommandResult {
             const auto events = events_arg(args, "events");
             const std::string session_id = args.string("sessionId");
             return events_result(events);
           }},
          {"post_siem_event", Runs::Async,
           [](const Args& args, CommandContext&) -> CommandResult {
             const std::string url = args.string("url");
             return events_result({event_arg(args, "event")});
           }},
          {"read_telemetry", Runs::Async,
           [](const Args& args, CommandContext&) -> CommandResult {
             CommandResult out = CommandResult::object();
             out["offset"] = args.u64("offset");
             out["limit"] = args.u64("limit");
             if (auto filter = args.optional_string("modelFilter")) out["modelFilter"] = *filter;
             if (auto category = args.optional_string("category")) out["category"] = *category;
             return out;
           }},
          {"delete_telemetry_event", Runs::Async,
           [](const Args& args, CommandContext&) -> CommandResult { return args.string("id"); }},
      },
      [](std::function<void()> task) { task(); });
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* name :
       {"append_telemetry", "stream_to_wandb", "post_siem_event", "read_telemetry", "delete_telemetry_event"}) {
    const Reply reply = router().call_text_and_wait(name, text, CommandContext{});
    require(reply.status != Reply::Status::Failed);
    if (reply.status == Reply::Status::Rejected) {
      const std::string command = name;
      require(reply.error.starts_with("invalid args for command " + command + ": ") ||
              (reply.error.starts_with("invalid args `") &&
               reply.error.find("` for command `" + command + "`: ") != std::string::npos));
      continue;
    }
    (void)reply.value.dump();  // as the bridge answers it
  }
  return 0;
}
