#include "log_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unicode/ucasemap.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "file_io.h"
#include "log_file.h"
#include "utf8.h"

namespace corvella {

namespace {

namespace fs = std::filesystem;
using files::Fd;
using files::os_error;

std::string read_failure(int error) { return "Could not read log: " + os_error(error); }
std::string read_failure(const std::string& detail) { return "Could not read log: " + detail; }
std::string write_failure(const std::string& detail) { return "Could not write log: " + detail; }
const std::string kNotUtf8 = "Could not read log: the file is not valid UTF-8";

// What is at the log's place: nothing (the log is empty), or an entry whose type
// decides whether it may be read. Links are never followed.
bool log_exists(const fs::path& log, struct stat* info = nullptr) {
  struct stat local;
  return ::lstat(log.c_str(), info ? info : &local) == 0;
}

// The log opened for reading, or nothing when there is none.
Expected<std::optional<Fd>> open_for_reading(const fs::path& log) {
  if (!log_exists(log)) return std::optional<Fd>();
  auto fd = files::open_regular(log, O_RDONLY);
  if (!fd) return Failure{read_failure(fd.error())};
  return std::optional<Fd>(std::move(*fd));
}

// Calls `visit(event, line)` for each readable event in file order, with the line
// as the file holds it (without line feed and carriage return). A missing file has
// none.
template <class Visit>
Expected<Done> each_event(const fs::path& log, MetadataReading metadata, Visit&& visit) {
  auto fd = open_for_reading(log);
  if (!fd) return Failure{fd.error()};
  if (!*fd) return Done{};
  ForwardLines lines((*fd)->get());
  std::string_view raw;
  while (lines.next(raw)) {
    if (!check_utf8(raw).valid) return Failure{kNotUtf8};
    const std::string_view line = without_cr(raw);
    if (auto event = event_from_line(line, metadata)) {
      if (auto result = visit(std::move(*event), line); !result) return result;
    }
  }
  if (lines.error) return Failure{read_failure(lines.error)};
  return Done{};
}

Expected<std::vector<TelemetryEvent>> read_all_unlocked(const fs::path& log) {
  std::vector<TelemetryEvent> events;
  auto read = each_event(log, MetadataReading::Keep, [&](TelemetryEvent&& e, std::string_view) -> Expected<Done> {
    events.push_back(std::move(e));
    return Done{};
  });
  if (!read) return Failure{read.error()};
  return events;
}

// A replacement of the log that keeps its mode. A log the caller could not write in
// place is not replaced either. Called with the log lock held, so no other rewrite
// is under way: any replacement left beside the log belongs to a rewrite that was
// killed, and is removed.
Expected<files::Replacement> replacement_of(const fs::path& log) {
  auto mode = files::rewrite_mode(log);
  if (!mode) return Failure{write_failure(mode.error())};
  files::Replacement::remove_stale(log);
  auto out = files::Replacement::create(log, *mode);
  if (!out) return Failure{write_failure(out.error())};
  return out;
}

Expected<Done> add_bytes(files::Replacement& out, std::string_view bytes) {
  auto added = out.add(bytes);
  if (!added) return Failure{write_failure(added.error())};
  return Done{};
}

Expected<Done> add_line(files::Replacement& out, std::string_view line) {
  auto added = out.add(line);
  if (added) added = out.add("\n");
  if (!added) return Failure{write_failure(added.error())};
  return Done{};
}

Expected<Done> commit(files::Replacement& out) {
  auto done = out.commit();
  if (!done) return Failure{write_failure(done.error())};
  return Done{};
}

// The whole log in memory, read in one allocation that is never cleared first, with
// EventLineCheck::kPadding spare bytes after it. The memory is its own mapping, asked
// for in huge pages where the system has them: tens of megabytes read into fresh
// small pages cost a page fault every 4 KiB, which under a hypervisor takes longer
// than reading the file.
class WholeLog {
 public:
  WholeLog() = default;
  WholeLog(WholeLog&& o) noexcept
      : bytes_(std::exchange(o.bytes_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  WholeLog& operator=(WholeLog&&) = delete;
  ~WholeLog() { release(); }

  std::string_view text() const { return std::string_view(bytes_, size_); }
  // Bytes of the buffer after `end` (a position in text()).
  std::size_t after(const char* end) const { return static_cast<std::size_t>(bytes_ + capacity_ - end); }

  static Expected<WholeLog> read(int fd, std::uint64_t size_hint) {
    WholeLog whole;
    if (!whole.reserve(static_cast<std::size_t>(size_hint))) return Failure{read_failure(ENOMEM)};
    for (;;) {
      const std::size_t room = whole.capacity_ - EventLineCheck::kPadding - whole.size_;
      if (room == 0) {  // the file grew since it was measured
        if (!whole.reserve(whole.size_ + (whole.size_ >> 1) + 4096)) return Failure{read_failure(ENOMEM)};
        continue;
      }
      ssize_t n;
      while ((n = ::read(fd, whole.bytes_ + whole.size_, room)) < 0 && errno == EINTR) {
      }
      if (n < 0) return Failure{read_failure(errno)};
      if (n == 0) break;
      whole.size_ += static_cast<std::size_t>(n);
    }
    std::memset(whole.bytes_ + whole.size_, 0, EventLineCheck::kPadding);
    return whole;
  }

 private:
  bool reserve(std::size_t size) {
    constexpr std::size_t kHuge = 2u << 20;
    const std::size_t mapped = (size + EventLineCheck::kPadding + kHuge - 1) / kHuge * kHuge;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
    (void)::madvise(p, mapped, MADV_HUGEPAGE);
#endif
    char* bytes = static_cast<char*>(p);
    if (size_) std::memcpy(bytes, bytes_, size_);
    release();
    bytes_ = bytes;
    capacity_ = mapped;
    return true;
  }

  void release() {
    if (bytes_) ::munmap(bytes_, capacity_);
    bytes_ = nullptr;
  }

  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // the mapping's size: the text and at least the padding
};

// Whether `text` has more than `n` lines (the last one may lack its line feed).
bool more_lines_than(std::string_view text, std::size_t n) {
  std::size_t lines = 0;
  for (const char* p = text.data(); const void* nl = std::memchr(p, '\n', text.end() - p);) {
    p = static_cast<const char*>(nl) + 1;
    if (++lines > n) return true;
    if (p == text.end()) return false;
  }
  return lines + (text.empty() || text.back() == '\n' ? 0 : 1) > n;
}

// After an append: a log above kTrimAboveBytes with more than kKeptEvents readable
// events keeps only its newest kKeptEvents. The log is read once, into one buffer;
// lines are judged from the end without building events; the kept lines are written
// back from that buffer as they are (a line this program wrote is exactly what it
// would write again), a run of neighbouring lines in one write.
Expected<Done> trim_if_needed(const fs::path& log) {
  struct stat info;
  if (!log_exists(log, &info)) return Done{};
  if (static_cast<std::uint64_t>(info.st_size) <= kTrimAboveBytes) return Done{};
  auto fd = open_for_reading(log);
  if (!fd) return Failure{fd.error()};
  if (!*fd) return Done{};
  auto whole = WholeLog::read((*fd)->get(), static_cast<std::uint64_t>(info.st_size));
  if (!whole) return Failure{whole.error()};
  fd->reset();
  const std::string_view text = whole->text();
  // Every reader fails on a log that is not text; so does the trim, as reading the
  // events would.
  if (!whole_text_is_utf8(text)) return Failure{kNotUtf8};
  // Every readable event takes a line, so a log of no more lines than it keeps needs
  // no trim.
  if (!more_lines_than(text, kKeptEvents)) return Done{};

  // The newest readable lines, newest first, until one more than the log keeps.
  EventLineCheck check;
  std::vector<std::string_view> kept;
  kept.reserve(kKeptEvents);
  bool more = false;
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;  // no line after the last line feed
  for (;;) {
    const void* nl = end == 0 ? nullptr : ::memrchr(text.data(), '\n', end);
    const std::size_t begin = nl ? static_cast<const char*>(nl) - text.data() + 1 : 0;
    const std::string_view line = without_cr(text.substr(begin, end - begin));
    if (check.readable(line, whole->after(line.end()))) {
      if (kept.size() == kKeptEvents) {
        more = true;
        break;
      }
      kept.push_back(line);
    }
    if (begin == 0) break;
    end = begin - 1;
  }
  if (!more) return Done{};

  // Oldest first: a line directly followed by its line feed joins the run before it
  // when it starts where that run ends; the runs go out without being copied.
  auto out = replacement_of(log);
  if (!out) return Failure{out.error()};
  const char* run_begin = nullptr;
  const char* run_end = nullptr;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    const std::string_view line = *it;
    const bool fed = line.end() < text.end() && *line.end() == '\n';
    if (fed && line.begin() == run_end) {
      run_end = line.end() + 1;
      continue;
    }
    if (run_begin != run_end)
      if (auto added = add_bytes(*out, std::string_view(run_begin, run_end - run_begin)); !added) return added;
    if (fed) {
      run_begin = line.begin();
      run_end = line.end() + 1;
    } else {
      run_begin = run_end = nullptr;
      if (auto added = add_line(*out, line); !added) return added;
    }
  }
  if (run_begin != run_end)
    if (auto added = add_bytes(*out, std::string_view(run_begin, run_end - run_begin)); !added) return added;
  return commit(*out);
}

// Unicode lower case (no language rules), as the viewer's filter compares.
std::string lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out(text);
  if (ascii) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return out;
  for (std::size_t capacity = text.size() * 3 + 4;;) {
    out.assign(capacity, '\0');
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = static_cast<std::size_t>(n);
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

bool contains_ascii_nocase(std::string_view haystack, std::string_view lower_needle) {
  if (lower_needle.empty()) return true;
  if (haystack.size() < lower_needle.size()) return false;
  const char first = lower_needle[0];
  const char first_upper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
  const std::size_t last = haystack.size() - lower_needle.size();
  for (std::size_t i = 0; i <= last; ++i) {
    const char c = haystack[i];
    if (c != first && c != first_upper) continue;
    std::size_t j = 1;
    for (; j < lower_needle.size(); ++j) {
      char h = haystack[i + j];
      if (h >= 'A' && h <= 'Z') h = static_cast<char>(h - 'A' + 'a');
      if (h != lower_needle[j]) break;
    }
    if (j == lower_needle.size()) return true;
  }
  return false;
}

// The filters of one page request, with cheap tests that rule lines out before they
// are parsed. A line without escapes holds every string of its event literally, so
// when it lacks the text a filter needs, its event cannot match.
class PageFilter {
 public:
  explicit PageFilter(const TelemetryQuery& query) {
    if (query.model_filter && !query.model_filter->empty()) {
      model_ = lower(*query.model_filter);
      bool ascii = true;
      for (char c : *model_) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      model_ascii_ = ascii;
    }
    if (query.category == "tokens") types_ = {"token_tick"};
    if (query.category == "threats") types_ = {"injection_blocked", "port_blocked"};
    if (query.category == "signatures") types_ = {"agent_signature"};
  }

  // False only when the line's event cannot match.
  bool may_match(std::string_view line, bool ascii) const {
    if (!types_.empty() || model_) {
      if (line.find('\\') != std::string_view::npos) return true;
    }
    if (!types_.empty()) {
      bool any = false;
      for (auto type : types_) any = any || line.find(type) != std::string_view::npos;
      if (!any) return false;
    }
    if (model_ && ascii) {
      // An ASCII model lower-cases to ASCII: a filter that does not can never match it.
      if (!model_ascii_) return false;
      if (!contains_ascii_nocase(line, *model_)) return false;
    }
    return true;
  }

  bool matches(const TelemetryEvent& e) const {
    if (!types_.empty() && std::find(types_.begin(), types_.end(), e.event_type) == types_.end()) return false;
    if (model_ && lower(e.model).find(*model_) == std::string::npos) return false;
    return true;
  }

 private:
  std::optional<std::string> model_;
  bool model_ascii_ = true;
  std::vector<std::string_view> types_;
};

// A text for display: at most kMaxFieldBytes bytes, never ending inside a character.
bool cut_text(std::string& text) {
  if (text.size() <= kMaxFieldBytes) return false;
  std::size_t end = kMaxFieldBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += "\xE2\x80\xA6";  // "…"
  return true;
}

bool cut_for_display(TelemetryEvent& e) {
  bool cut = false;
  for (std::string* field : {&e.created_at, &e.session_id, &e.model, &e.event_type, &e.wandb_mode})
    cut = cut_text(*field) || cut;
  e.metadata.reset();
  return cut;
}

}  // namespace

Expected<fs::path> log_path(const DataFolder& folder) {
  if (!folder) return Failure{"No app data directory: " + folder.error()};
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return Failure{"Could not create " + folder->string() + ": " + os_error(ec.value())};
  return *folder / kLogFileName;
}

Expected<std::vector<TelemetryEvent>> read_all(const fs::path& log) {
  LogLock lock(log.parent_path());
  return read_all_unlocked(log);
}

Expected<Done> write_all(const fs::path& log, const std::vector<TelemetryEvent>& events) {
  LogLock lock(log.parent_path());
  auto out = replacement_of(log);
  if (!out) return Failure{out.error()};
  for (const auto& e : events)
    if (auto added = add_line(*out, event_text(e)); !added) return added;
  return commit(*out);
}

namespace {

// The text fields of events are names and times; a field of megabytes is no event
// the console makes, and every page that shows it would pay for it.
std::optional<std::string> oversized_field(const std::vector<TelemetryEvent>& events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    const TelemetryEvent& e = events[i];
    const std::pair<const char*, const std::string*> fields[] = {
        {"id", &e.id},       {"created_at", &e.created_at}, {"session_id", &e.session_id},
        {"model", &e.model}, {"event_type", &e.event_type}, {"wandb_mode", &e.wandb_mode}};
    for (const auto& [name, value] : fields) {
      if (value->size() > kMaxFieldBytes) {
        return "field `" + std::string(name) + "` of event " + std::to_string(i + 1) + " is " +
               std::to_string(value->size()) + " bytes long; a field holds at most " + std::to_string(kMaxFieldBytes) +
               " bytes";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Expected<Done> append_telemetry(const DataFolder& folder, const std::vector<TelemetryEvent>& events) {
  if (events.empty()) return Done{};
  if (auto oversized = oversized_field(events)) return Failure{"Could not append: " + *oversized};
  auto log = log_path(folder);
  if (!log) return Failure{log.error()};
  LogLock lock(log->parent_path());

  auto opened = files::open_regular(*log, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (!opened) return Failure{"Could not open log: " + opened.error()};
  Fd fd = std::move(*opened);
  std::string line;
  for (const auto& e : events) {
    line = event_text(e);
    line += '\n';
    const off_t before = ::lseek(fd.get(), 0, SEEK_END);
    if (int error = files::write_fully(fd.get(), line)) {
      // A line cut short by a full disk would be read as damaged: take it back.
      if (before >= 0 && ::ftruncate(fd.get(), before) != 0) {
        // nothing more to be done: the append fails either way
      }
      return Failure{"Could not append: " + os_error(error)};
    }
  }
  fd.reset();
  return trim_if_needed(*log);
}

Expected<TelemetryPage> read_telemetry(const DataFolder& folder, const TelemetryQuery& query) {
  auto log = log_path(folder);
  if (!log) return Failure{log.error()};
  LogLock lock(log->parent_path());

  TelemetryPage page;
  auto fd = open_for_reading(*log);
  if (!fd) return Failure{fd.error()};
  if (!*fd) return page;
  struct stat info;
  if (::fstat((*fd)->get(), &info) != 0) return Failure{read_failure(errno)};

  const PageFilter filter(query);
  const std::uint64_t first = query.offset;
  const std::uint64_t end = query.limit > std::numeric_limits<std::uint64_t>::max() - first
                                ? std::numeric_limits<std::uint64_t>::max()
                                : first + query.limit;
  ReverseLines lines((*fd)->get(), static_cast<std::uint64_t>(info.st_size));
  std::string_view raw;
  while (lines.next(raw)) {
    const auto text = check_utf8(raw);
    if (!text.valid) return Failure{kNotUtf8};
    const std::string_view line = without_cr(raw);
    if (!filter.may_match(line, text.ascii)) continue;
    // A line is parsed once: with its metadata only when it will be a row that keeps it.
    const bool row = page.total >= first && page.total < end;
    auto event = event_from_line(line, row && !query.for_display ? MetadataReading::Keep : MetadataReading::Check);
    if (!event || !filter.matches(*event)) continue;
    ++page.total;
    if (row) {
      if (query.for_display) page.cut = cut_for_display(*event) || page.cut;
      page.rows.push_back(std::move(*event));
    }
  }
  if (lines.error) return Failure{read_failure(lines.error)};
  return page;
}

Expected<Done> delete_telemetry_event(const DataFolder& folder, const std::string& id) {
  auto log = log_path(folder);
  if (!log) return Failure{log.error()};
  LogLock lock(log->parent_path());
  // Read first: a log that cannot be read is not replaced.
  if (auto fd = open_for_reading(*log); !fd) return Failure{fd.error()};
  auto out = replacement_of(*log);
  if (!out) return Failure{out.error()};
  auto read = each_event(*log, MetadataReading::Check, [&](TelemetryEvent&& e, std::string_view line) {
    return e.id == id ? Expected<Done>(Done{}) : add_line(*out, line);
  });
  if (!read) return read;
  return commit(*out);
}

Expected<Done> clear_telemetry(const DataFolder& folder) {
  auto log = log_path(folder);
  if (!log) return Failure{log.error()};
  LogLock lock(log->parent_path());
  struct stat info;
  if (!log_exists(*log, &info)) return Done{};
  // Only the log itself goes: never a link in its place, nor what it points to.
  if (S_ISLNK(info.st_mode)) return Failure{"Could not clear log: " + os_error(ELOOP)};
  if (S_ISDIR(info.st_mode)) return Failure{"Could not clear log: " + os_error(EISDIR)};
  if (!S_ISREG(info.st_mode)) return Failure{"Could not clear log: " + std::string(files::kNotRegular)};
  if (::unlink(log->c_str()) != 0) return Failure{"Could not clear log: " + os_error(errno)};
  return Done{};
}

Expected<std::string> telemetry_file_path(const DataFolder& folder) {
  auto log = log_path(folder);
  if (!log) return Failure{log.error()};
  return lossy_utf8(log->native());
}

}  // namespace corvella
