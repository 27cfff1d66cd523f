// The audit event record: how it is read from a command argument or a log line, and
// how it is written. Plain C++ over nlohmann/json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"

namespace corvella {

// Metadata nested deeper than this is refused: writing and copying JSON recurse once
// per level, and a worker thread's stack is small on some platforms.
inline constexpr std::size_t kMaxMetadataDepth = 512;

struct TelemetryEvent {
  std::string id;
  std::string created_at;
  std::string session_id;
  std::string model;
  std::string event_type;
  double tokens_consumed = 0;
  double cost_usd = 0;
  std::uint32_t rft_level = 0;
  std::string wandb_mode;
  // Absent when the producer gave none or gave null. nlohmann's `json` keeps object
  // members sorted in byte order, which is how metadata is written.
  std::optional<nlohmann::json> metadata;
};

struct TelemetryPage {
  std::vector<TelemetryEvent> rows;  // newest first
  std::uint64_t total = 0;           // events that matched, before paging
  bool cut = false;                  // a field of a row was cut for display
};

// The record from a JSON value (a command argument). The failure names the first
// field that is missing or of the wrong type; other members are ignored.
Expected<TelemetryEvent> event_from_json(const nlohmann::json& value);

// The record from one log line (without its line feed), or nothing when the line is
// not a readable event. Agrees with `event_from_json` on every input. With `Check`,
// metadata is judged but not built (the record's `metadata` stays empty): readers
// that only count or filter skip the cost of building it.
enum class MetadataReading { Keep, Check };
std::optional<TelemetryEvent> event_from_line(std::string_view line, MetadataReading metadata = MetadataReading::Keep);

// Whether log lines are readable events, judged exactly as `event_from_line` judges
// them but without building anything: for counting and locating the events of a
// whole log. One checker serves many lines (it keeps its parser's buffers).
class EventLineCheck {
 public:
  // simdjson reads up to this many bytes past the end of a line.
  static constexpr std::size_t kPadding = 64;

  EventLineCheck();
  ~EventLineCheck();
  EventLineCheck(const EventLineCheck&) = delete;
  EventLineCheck& operator=(const EventLineCheck&) = delete;

  // `line` without its line feed or carriage return. `readable_after` bytes past its
  // end may be read (not used); with fewer than kPadding the full reader decides.
  bool readable(std::string_view line, std::size_t readable_after);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF), as
// check_utf8 judges it, at the speed of the vector units: for whole logs.
bool whole_text_is_utf8(std::string_view text);

// Compact JSON in the record's field order, metadata last and only when present.
// Floats always carry a fraction or exponent (42.0); text outside ASCII stays UTF-8.
std::string event_text(const TelemetryEvent& event);
// The same, as a value whose members keep that order (command results).
nlohmann::ordered_json to_ordered_json(const TelemetryEvent& event);
// The record with its members sorted by name (bodies sent to collectors).
nlohmann::json to_sorted_json(const TelemetryEvent& event);

// {"rows":[…],"total":n}
nlohmann::ordered_json to_ordered_json(const TelemetryPage& page);

}  // namespace corvella
