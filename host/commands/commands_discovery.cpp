// probe_local_port and scan_local_ports: finding model servers on this machine.
#include "command_table.h"
#include "runtime_discovery.h"

namespace corvella {

CommandList discovery_commands() {
  return {
      {"probe_local_port", Runs::Async,
       [](const Args& args, CommandContext&) -> CommandResult {
         const std::uint16_t port = args.port("port");
         const std::string id = args.string("id");
         auto result = probe_local_port(port, id);
         if (!result) throw CommandFailure(result.error());
         return to_json(*result);
       }},
      {"scan_local_ports", Runs::Async,
       [](const Args&, CommandContext&) -> CommandResult {
         auto results = scan_local_ports();
         if (!results) throw CommandFailure(results.error());
         CommandResult list = CommandResult::array();
         for (const auto& r : *results) list.push_back(to_json(r));
         return list;
       }},
  };
}

}  // namespace corvella
