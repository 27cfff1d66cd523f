// The telemetry log: "telemetry.jsonl" in the application's data folder, one event
// per line, oldest first. Nothing is held in memory between calls.
//
// Every operation holds one lock for its whole run (LogLock: a mutex within the
// process and an advisory lock on the data folder across processes, the app and the
// CLI), so appends never interleave and never race a rewrite. Appends write each line
// with a single write and never read the log. Rewrites (delete, trim, `write_all`)
// replace the file by the rule of files::Replacement, so a crash leaves the old or
// the new content, never less; they keep the log's mode and refuse a log the caller
// could not write in place.
//
// The log is opened without following a symbolic link and only when it is a regular
// file: anything else in its place fails each command with its own text.
//
// Delete and trim keep each readable line as the file holds it (a carriage return
// before the line feed is dropped), so an edited but readable line stays as edited;
// unreadable lines are dropped. A line this program wrote is the compact text it
// would write again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "expected.h"
#include "telemetry_event.h"

namespace corvella {

// The application's data folder as the platform names it, or the platform's
// explanation of why it names none.
using DataFolder = Expected<std::filesystem::path>;

inline constexpr std::string_view kLogFileName = "telemetry.jsonl";
// After an append, a log above this size with more readable events than
// `kKeptEvents` is cut down to the newest `kKeptEvents`.
inline constexpr std::uint64_t kTrimAboveBytes = 10'000'000;
inline constexpr std::size_t kKeptEvents = 50'000;
// An appended event's text fields (all but metadata) hold at most this many bytes.
inline constexpr std::size_t kMaxFieldBytes = 1024;

struct TelemetryQuery {
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  std::optional<std::string> model_filter;  // Unicode-lower-cased substring of `model`; empty matches all
  std::optional<std::string> category;      // "tokens", "threats", "signatures"; anything else matches all
  // A page for the viewer: every text field but the id longer than kMaxFieldBytes is
  // cut at a character boundary to at most that many bytes and "…" is added, and
  // metadata is left out (the viewer shows neither). The id stays whole: it names the
  // event to delete. The log is not changed; `TelemetryPage::cut` tells whether a
  // field was cut.
  bool for_display = false;
};

// Creates the folder (and its parents) and names the log in it.
Expected<std::filesystem::path> log_path(const DataFolder& folder);

// Every readable event of the log at `log`, in file order; a missing file is empty.
Expected<std::vector<TelemetryEvent>> read_all(const std::filesystem::path& log);
// Replaces the log at `log` with exactly `events`.
Expected<Done> write_all(const std::filesystem::path& log, const std::vector<TelemetryEvent>& events);

// The five commands. Failures are the texts the interface shows.
Expected<Done> append_telemetry(const DataFolder& folder, const std::vector<TelemetryEvent>& events);
Expected<TelemetryPage> read_telemetry(const DataFolder& folder, const TelemetryQuery& query);
Expected<Done> delete_telemetry_event(const DataFolder& folder, const std::string& id);
Expected<Done> clear_telemetry(const DataFolder& folder);
Expected<std::string> telemetry_file_path(const DataFolder& folder);

}  // namespace corvella
