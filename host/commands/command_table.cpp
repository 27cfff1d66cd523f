/*
 * Joins the feature areas' lists into one table, in the order written; of two equal names, the
 * router's index keeps the first.
 */
#include "command_table.h"

#include "streamed_call.h"

namespace corvella {

CommandList command_table() {
  CommandList table;
  for (CommandList part :
       {window_commands(), egress_commands(), local_model_commands(), stream_commands(), vault_commands(),
        agent_commands(), discovery_commands(), env_commands(), telemetry_commands(), talkback_commands()}) {
    for (auto& c : part) table.push_back(std::move(c));
  }
  return table;
}

}  // namespace corvella
