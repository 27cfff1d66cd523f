// libFuzzer target for one telemetry log line: the streaming line reader, with and
// without building metadata, against the command-argument decoder on the same text
// read as a document. They must accept the same lines and give the same event, and
// an accepted event must write and read back as itself.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "event_check.h"
#include "telemetry_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvella;
  using fuzz::require;
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  const auto kept = event_from_line(line, MetadataReading::Keep);
  const auto checked = event_from_line(line, MetadataReading::Check);
  require(kept.has_value() == checked.has_value());

  const auto document = nlohmann::json::parse(line, nullptr, false);
  if (document.is_discarded()) {
    require(!kept);
    return 0;
  }
  const auto decoded = event_from_json(document);
  require(decoded.ok() == kept.has_value());
  if (!kept) {
    require(!decoded.error().empty());
    return 0;
  }
  require(fuzz::same_event(*kept, *decoded));
  require(fuzz::same_fields(*checked, *kept) && !checked->metadata);
  fuzz::require_round_trip(*kept);
  return 0;
}
