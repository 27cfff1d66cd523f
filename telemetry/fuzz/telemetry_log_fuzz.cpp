// libFuzzer target for the telemetry log as a file: a page request (offset, limit,
// category, model filter) over arbitrary log content, against a plain reading of the
// same rules line by line. The page's quick tests that rule lines out before they are
// parsed must never drop a matching event, and the whole log must survive a rewrite.
//
// Input: offset, limit, category and model-filter length (one byte each), the filter,
// then the log's bytes.
#include <unicode/ucasemap.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_check.h"
#include "log_store.h"
#include "utf8.h"

namespace {

using namespace corvella;
using fuzz::require;

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / "corvella-fuzz-log-XXXXXX").string();
    require(::mkdtemp(d.data()) != nullptr);
    return std::filesystem::path(d);
  }();
  return dir;
}

std::string lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  require(U_SUCCESS(status));
  std::string out(text.size() * 3 + 4, '\0');
  const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool matches(const TelemetryEvent& e, const TelemetryQuery& q) {
  if (q.category == "tokens" && e.event_type != "token_tick") return false;
  if (q.category == "threats" && e.event_type != "injection_blocked" && e.event_type != "port_blocked") return false;
  if (q.category == "signatures" && e.event_type != "agent_signature") return false;
  if (q.model_filter && !q.model_filter->empty() && lower(e.model).find(lower(*q.model_filter)) == std::string::npos)
    return false;
  return true;
}

// Every line as the store splits the file: on line feeds, the last (possibly empty)
// piece included, each without one trailing carriage return.
std::vector<std::string_view> lines_of(std::string_view log) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = log.find('\n', pos);
    std::string_view line = log.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(out.good());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  TelemetryQuery query;
  query.offset = data[0] % 8;
  query.limit = data[1] % 16;
  static const char* const kCategories[] = {"tokens", "threats", "signatures", "all"};
  if (data[2] % 5 < 4) query.category = kCategories[data[2] % 5];
  const std::size_t filter_size = std::min<std::size_t>(data[3] % 16, size - 4);
  if (data[3] >= 16) query.model_filter = std::string(reinterpret_cast<const char*>(data + 4), filter_size);
  const std::size_t head = 4 + (query.model_filter ? filter_size : 0);
  const std::string_view log(reinterpret_cast<const char*>(data + head), size - head);

  const auto path = folder() / std::string(kLogFileName);
  write_file(path, log);
  const auto page = read_telemetry(DataFolder(folder()), query);
  const auto all = read_all(path);

  if (!is_utf8(log)) {
    require(!page.ok() && page.error() == "Could not read log: the file is not valid UTF-8");
    require(!all.ok() && all.error() == page.error());
    return 0;
  }
  require(page.ok() && all.ok());

  std::vector<TelemetryEvent> readable;
  for (auto line : lines_of(log))
    if (auto event = event_from_line(line)) readable.push_back(std::move(*event));
  require(all->size() == readable.size());
  for (std::size_t i = 0; i < readable.size(); ++i) require(fuzz::same_event((*all)[i], readable[i]));

  std::vector<const TelemetryEvent*> matching;  // newest first
  for (auto it = readable.rbegin(); it != readable.rend(); ++it)
    if (matches(*it, query)) matching.push_back(&*it);
  require(page->total == matching.size());
  const std::size_t first = std::min<std::size_t>(query.offset, matching.size());
  const std::size_t count = std::min<std::size_t>(query.limit, matching.size() - first);
  require(page->rows.size() == count);
  for (std::size_t i = 0; i < count; ++i) require(fuzz::same_event(page->rows[i], *matching[first + i]));

  // Rewritten, the log holds exactly its readable events.
  require(write_all(path, *all).ok());
  const auto again = read_all(path);
  require(again.ok() && again->size() == all->size());
  for (std::size_t i = 0; i < all->size(); ++i) require(fuzz::same_event((*again)[i], (*all)[i]));
  return 0;
}
