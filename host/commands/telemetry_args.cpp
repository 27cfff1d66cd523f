#include "telemetry_args.h"

#include <string>

namespace corvella {

namespace {

[[noreturn]] void reject(const Args& args, std::string_view key, const std::string& why) {
  throw BridgeRejection("invalid args `" + std::string(key) + "` for command `" + args.command() + "`: expected " +
                        why);
}

}  // namespace

TelemetryEvent event_arg(const Args& args, std::string_view key) {
  auto event = event_from_json(args.value(key));
  if (!event) reject(args, key, "a TelemetryEvent: " + event.error());
  return std::move(*event);
}

std::vector<TelemetryEvent> events_arg(const Args& args, std::string_view key) {
  const nlohmann::json& list = args.value(key);
  if (!list.is_array()) reject(args, key, "an array of TelemetryEvent");
  std::vector<TelemetryEvent> events;
  events.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto event = event_from_json(list[i]);
    if (!event) reject(args, key, "an array of TelemetryEvent: item " + std::to_string(i) + ": " + event.error());
    events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace corvella
