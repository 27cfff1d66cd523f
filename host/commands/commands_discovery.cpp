// probe_local_port and scan_local_ports: finding model servers on this machine.
#include "command_table.h"
#include "runtime_discovery.h"

namespace corvella {

// Both commands are async, so a slow port does not hold up the calling thread.
CommandList discovery_commands() {
  return {
      {"probe_local_port", Runs::Async,
       [](const Args& args, CommandContext&) -> CommandResult {
         // Port 0 passes this decoding, as the range is 0 to 65535.
         const std::uint16_t port = args.port("port");
         const std::string id = args.string("id");
         return to_json(or_fail(probe_local_port(port, id)));
       }},
      {"scan_local_ports", Runs::Async,
       [](const Args&, CommandContext&) -> CommandResult {
         // Finding no server answers an empty array; only a failed scan raises an error.
         CommandResult list = CommandResult::array();
         for (const auto& r : or_fail(scan_local_ports())) list.push_back(to_json(r));
         return list;
       }},
  };
}

}  // namespace corvella
