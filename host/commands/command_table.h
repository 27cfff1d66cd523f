// The whole command surface of the host. Each feature area contributes its commands
// from its own file; `command_table` joins them into the one table the router serves.
#pragma once

#include "command.h"

namespace corvella {

CommandList window_commands();       // commands_window.cpp
CommandList egress_commands();       // commands_dispatch.cpp
CommandList local_model_commands();  // commands_dispatch.cpp
CommandList vault_commands();        // commands_vault.cpp
CommandList agent_commands();        // commands_agent.cpp
CommandList discovery_commands();    // commands_discovery.cpp
CommandList env_commands();          // commands_env.cpp
CommandList telemetry_commands();    // commands_telemetry.cpp
CommandList talkback_commands();     // commands_talkback.cpp

CommandList command_table();

}  // namespace corvella
