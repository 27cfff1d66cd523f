// Reading telemetry events out of command arguments: one event, or a list of them.
// A value that is not an event is a rejection naming the key, the command and the
// event decoder's reason.
#pragma once

#include <string_view>
#include <vector>

#include "command_args.h"
#include "telemetry_event.h"

namespace corvella {

TelemetryEvent event_arg(const Args& args, std::string_view key);
std::vector<TelemetryEvent> events_arg(const Args& args, std::string_view key);

}  // namespace corvella
