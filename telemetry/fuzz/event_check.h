// What the telemetry fuzz targets check of a decoded event: the same record in both
// readings, and a written event that reads back as itself.
#pragma once

#include <cstdlib>

#include "telemetry_event.h"

namespace corvella::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// Every field but metadata.
inline bool same_fields(const TelemetryEvent& a, const TelemetryEvent& b) {
  return a.id == b.id && a.created_at == b.created_at && a.session_id == b.session_id && a.model == b.model &&
         a.event_type == b.event_type && a.tokens_consumed == b.tokens_consumed && a.cost_usd == b.cost_usd &&
         a.rft_level == b.rft_level && a.wandb_mode == b.wandb_mode;
}

inline bool same_event(const TelemetryEvent& a, const TelemetryEvent& b) {
  return same_fields(a, b) && a.metadata == b.metadata;
}

// The log line of an event reads back as the same event and is written the same way
// again; the collectors' sorted form decodes as a command argument to it as well.
inline void require_round_trip(const TelemetryEvent& event) {
  const std::string line = event_text(event);
  require(line.find('\n') == std::string::npos);
  const auto again = event_from_line(line);
  require(again && same_event(*again, event));
  require(event_text(*again) == line);
  const auto sorted = event_from_json(to_sorted_json(event));
  require(sorted.ok() && same_event(*sorted, event));
}

}  // namespace corvella::fuzz
