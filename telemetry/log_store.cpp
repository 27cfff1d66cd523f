#include "log_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "utf8.h"

namespace corvella {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 1 << 20;

// The platform's wording of an error number, with the number.
std::string os_error(int error) {
  return std::error_code(error, std::system_category()).message() + " (os error " + std::to_string(error) + ")";
}

std::string read_failure(int error) { return "Could not read log: " + os_error(error); }
std::string write_failure(int error) { return "Could not write log: " + os_error(error); }
const std::string kNotUtf8 = "Could not read log: the file is not valid UTF-8";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Held by every log operation for its whole run.
class LogLock {
 public:
  explicit LogLock(const fs::path& folder) : threads_(mutex()) {
    folder_ = Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Another process (the CLI beside the app) takes the same lock. A folder that
    // cannot be locked still has the in-process lock.
    if (folder_)
      while (::flock(folder_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::unique_lock<std::mutex> threads_;
  Fd folder_;  // closing it releases the advisory lock
};

// Writes all of `data`; a short write is continued. 0 or the error number.
int write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Reads exactly `size` bytes at `offset`. 0 or the error number.
int read_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // the file shrank under us
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

// One line as the readers see it: without its line feed and one carriage return.
std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Lines from the start of the file. A line longer than a chunk is gathered whole.
class ForwardLines {
 public:
  explicit ForwardLines(int fd) : fd_(fd) {}

  // False at the end or on a read error (`error` is then set).
  bool next(std::string_view& line) {
    for (;;) {
      const char* start = buffer_.data() + begin_;
      const std::size_t available = buffer_.size() - begin_;
      if (const void* nl = std::memchr(start, '\n', available)) {
        const std::size_t length = static_cast<const char*>(nl) - start;
        line = std::string_view(start, length);
        begin_ += length + 1;
        return true;
      }
      if (eof_) {
        if (available == 0) return false;
        line = std::string_view(start, available);
        begin_ = buffer_.size();
        return true;
      }
      buffer_.erase(0, begin_);
      begin_ = 0;
      const std::size_t old = buffer_.size();
      buffer_.resize(old + kChunk);
      ssize_t n;
      while ((n = ::read(fd_, buffer_.data() + old, kChunk)) < 0 && errno == EINTR) {
      }
      if (n < 0) {
        error = errno;
        buffer_.resize(old);
        return false;
      }
      buffer_.resize(old + static_cast<std::size_t>(n));
      if (n == 0) eof_ = true;
    }
  }

  int error = 0;

 private:
  int fd_;
  std::string buffer_;
  std::size_t begin_ = 0;
  bool eof_ = false;
};

// Lines from the end of the file, newest first.
class ReverseLines {
 public:
  ReverseLines(int fd, std::uint64_t size) : fd_(fd), start_(size) {}

  bool next(std::string_view& line) {
    for (;;) {
      if (const void* nl = end_ ? ::memrchr(buffer_.data(), '\n', end_) : nullptr) {
        const std::size_t at = static_cast<const char*>(nl) - buffer_.data();
        line = std::string_view(buffer_.data() + at + 1, end_ - at - 1);
        end_ = at;
        return true;
      }
      if (start_ == 0) {
        if (done_) return false;
        done_ = true;
        line = std::string_view(buffer_.data(), end_);
        end_ = 0;
        return true;
      }
      // Read the chunk before what is left; a long line grows the chunk with it, so
      // gathering it stays linear.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(start_, std::max(kChunk, end_)));
      std::string joined(want + end_, '\0');
      if (int e = read_at(fd_, joined.data(), want, start_ - want)) {
        error = e;
        return false;
      }
      std::memcpy(joined.data() + want, buffer_.data(), end_);
      buffer_ = std::move(joined);
      start_ -= want;
      end_ = buffer_.size();
    }
  }

  int error = 0;

 private:
  int fd_;
  std::uint64_t start_;  // file offset of buffer_[0]
  std::string buffer_;
  std::size_t end_ = 0;  // buffer_[0, end_) is not handed out yet
  bool done_ = false;
};

// A replacement for the log, written beside it and renamed over it on commit.
class Replacement {
 public:
  // Called with the log lock held, so no other rewrite is under way: any replacement
  // left beside the log belongs to a rewrite that was killed, and is removed.
  static Expected<Replacement> create(const fs::path& log) {
    remove_stale(log);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path temp = log;
      temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
      Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (fd) return Replacement(log, std::move(temp), std::move(fd));
      if (errno != EEXIST) return Failure{write_failure(errno)};
    }
    return Failure{write_failure(EEXIST)};
  }

  static void remove_stale(const fs::path& log) {
    const std::string prefix = log.filename().string() + ".tmp-";
    std::error_code ec;
    for (fs::directory_iterator it(log.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with(prefix)) fs::remove(it->path(), ec);
    }
  }

  Replacement(Replacement&&) = default;
  ~Replacement() {
    if (!committed_) {
      fd_.reset();
      ::unlink(temp_.c_str());
    }
  }

  Expected<Done> add(std::string_view text) {
    pending_.append(text);
    if (pending_.size() >= kChunk) return flush();
    return Done{};
  }

  Expected<Done> commit() {
    if (auto flushed = flush(); !flushed) return flushed;
    if (::fsync(fd_.get()) != 0) return Failure{write_failure(errno)};
    fd_.reset();
    if (::rename(temp_.c_str(), log_.c_str()) != 0) return Failure{write_failure(errno)};
    committed_ = true;
    // The rename itself reaches the disk with the folder.
    Fd folder(::open(log_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return Done{};
  }

 private:
  Replacement(fs::path log, fs::path temp, Fd fd) : log_(std::move(log)), temp_(std::move(temp)), fd_(std::move(fd)) {}

  Expected<Done> flush() {
    if (int e = write_fully(fd_.get(), pending_)) return Failure{write_failure(e)};
    pending_.clear();
    return Done{};
  }

  fs::path log_;
  fs::path temp_;
  Fd fd_;
  std::string pending_;
  bool committed_ = false;
};

bool file_exists(const fs::path& log, struct stat* info = nullptr) {
  struct stat local;
  return ::stat(log.c_str(), info ? info : &local) == 0;
}

// Calls `visit(event)` for each readable event in file order. A missing file has none.
template <class Visit>
Expected<Done> each_event(const fs::path& log, MetadataReading metadata, Visit&& visit) {
  if (!file_exists(log)) return Done{};
  Fd fd(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Failure{read_failure(errno)};
  ForwardLines lines(fd.get());
  std::string_view line;
  while (lines.next(line)) {
    if (!check_utf8(line).valid) return Failure{kNotUtf8};
    if (auto event = event_from_line(without_cr(line), metadata)) {
      if (auto result = visit(std::move(*event)); !result) return result;
    }
  }
  if (lines.error) return Failure{read_failure(lines.error)};
  return Done{};
}

Expected<std::vector<TelemetryEvent>> read_all_unlocked(const fs::path& log) {
  std::vector<TelemetryEvent> events;
  auto read = each_event(log, MetadataReading::Keep, [&](TelemetryEvent&& e) -> Expected<Done> {
    events.push_back(std::move(e));
    return Done{};
  });
  if (!read) return Failure{read.error()};
  return events;
}

// Rewrites the log with the readable events that `keep` accepts, in order.
template <class Keep>
Expected<Done> rewrite(const fs::path& log, Keep&& keep) {
  auto out = Replacement::create(log);
  if (!out) return Failure{out.error()};
  std::string line;
  auto read = each_event(log, MetadataReading::Keep, [&](TelemetryEvent&& e) -> Expected<Done> {
    if (!keep(e)) return Done{};
    line = event_text(e);
    line += '\n';
    return out->add(line);
  });
  if (!read) return read;
  return out->commit();
}

// How many lines the log has, checked as text as every reader checks them.
Expected<std::uint64_t> count_lines(const fs::path& log) {
  Fd fd(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Failure{read_failure(errno)};
  ForwardLines lines(fd.get());
  std::uint64_t count = 0;
  std::string_view line;
  while (lines.next(line)) {
    if (!check_utf8(line).valid) return Failure{kNotUtf8};
    ++count;
  }
  if (lines.error) return Failure{read_failure(lines.error)};
  return count;
}

Expected<Done> trim_if_needed(const fs::path& log) {
  struct stat info;
  if (!file_exists(log, &info)) return Done{};
  if (static_cast<std::uint64_t>(info.st_size) <= kTrimAboveBytes) return Done{};
  // Every readable event takes a line, so a log of no more lines than it keeps needs
  // no trim, and counting lines costs a fraction of parsing them. A log that is not
  // text still fails here, as reading its events would.
  auto lines = count_lines(log);
  if (!lines) return Failure{lines.error()};
  if (*lines <= kKeptEvents) return Done{};
  std::uint64_t readable = 0;
  auto counted = each_event(log, MetadataReading::Check, [&](TelemetryEvent&&) -> Expected<Done> {
    ++readable;
    return Done{};
  });
  if (!counted) return counted;
  if (readable <= kKeptEvents) return Done{};
  std::uint64_t to_drop = readable - kKeptEvents;
  return rewrite(log, [&](const TelemetryEvent&) {
    if (to_drop == 0) return true;
    --to_drop;
    return false;
  });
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
  auto out = Replacement::create(log);
  if (!out) return Failure{out.error()};
  std::string line;
  for (const auto& e : events) {
    line = event_text(e);
    line += '\n';
    if (auto added = out->add(line); !added) return added;
  }
  return out->commit();
}

Expected<Done> append_telemetry(const DataFolder& folder, const std::vector<TelemetryEvent>& events) {
  if (events.empty()) return Done{};
  auto log = log_path(folder);
  if (!log) return Failure{log.error()};
  LogLock lock(log->parent_path());

  Fd fd(::open(log->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return Failure{"Could not open log: " + os_error(errno)};
  std::string line;
  for (const auto& e : events) {
    line = event_text(e);
    line += '\n';
    const off_t before = ::lseek(fd.get(), 0, SEEK_END);
    if (int error = write_fully(fd.get(), line)) {
      // A line cut short by a full disk would be read as damaged: take it back.
      if (before >= 0) (void)::ftruncate(fd.get(), before);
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
  struct stat info;
  if (!file_exists(*log, &info)) return page;
  Fd fd(::open(log->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Failure{read_failure(errno)};
  if (S_ISDIR(info.st_mode)) return Failure{read_failure(EISDIR)};

  const PageFilter filter(query);
  const std::uint64_t first = query.offset;
  const std::uint64_t end = query.limit > std::numeric_limits<std::uint64_t>::max() - first
                                ? std::numeric_limits<std::uint64_t>::max()
                                : first + query.limit;
  ReverseLines lines(fd.get(), static_cast<std::uint64_t>(info.st_size));
  std::string_view raw;
  while (lines.next(raw)) {
    const auto text = check_utf8(raw);
    if (!text.valid) return Failure{kNotUtf8};
    const std::string_view line = without_cr(raw);
    if (!filter.may_match(line, text.ascii)) continue;
    auto event = event_from_line(line, MetadataReading::Check);
    if (!event || !filter.matches(*event)) continue;
    const std::uint64_t position = page.total++;
    if (position >= first && position < end) {
      auto full = event_from_line(line, MetadataReading::Keep);
      if (full) page.rows.push_back(std::move(*full));
    }
  }
  if (lines.error) return Failure{read_failure(lines.error)};
  return page;
}

Expected<Done> delete_telemetry_event(const DataFolder& folder, const std::string& id) {
  auto log = log_path(folder);
  if (!log) return Failure{log.error()};
  LogLock lock(log->parent_path());
  return rewrite(*log, [&](const TelemetryEvent& e) { return e.id != id; });
}

Expected<Done> clear_telemetry(const DataFolder& folder) {
  auto log = log_path(folder);
  if (!log) return Failure{log.error()};
  LogLock lock(log->parent_path());
  if (!file_exists(*log)) return Done{};
  if (::unlink(log->c_str()) != 0) return Failure{"Could not clear log: " + os_error(errno)};
  return Done{};
}

Expected<std::string> telemetry_file_path(const DataFolder& folder) {
  auto log = log_path(folder);
  if (!log) return Failure{log.error()};
  return lossy_utf8(log->native());
}

}  // namespace corvella
