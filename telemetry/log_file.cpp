/*
 * Holds a folder's lock for the life of an object and splits a log into lines from either end.
 * Both readers load the file in chunks and hand out views into their own buffer, so a line must be
 * used before the following call, which may move or replace that buffer. Carriage returns stay on
 * the lines.
 */
#include "log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvella {

namespace {

constexpr std::size_t kChunk = 1 << 20;

std::mutex& process_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// Members are destroyed in reverse order, so the folder lock is dropped before the mutex.
LogLock::LogLock(const std::filesystem::path& folder) : threads_(process_mutex()) {
  folder_ = files::Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be locked still has the in-process lock.
  if (folder_)
    while (::flock(folder_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
}

bool ForwardLines::next(std::string_view& line) {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const std::size_t available = buffer_.size() - begin_;
    if (const void* nl = std::memchr(start, '\n', available)) {
      const std::size_t length = static_cast<const char*>(nl) - start;
      line = std::string_view(start, length);
      begin_ += length + 1;
      return true;
    }
    // Text after the last line feed is still a line; a file ending in a line feed gives no extra
    // one.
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

// Unlike the forward reader, gives the empty piece after a final line feed: "a\nb\n" yields "",
// "b", "a".
bool ReverseLines::next(std::string_view& line) {
  for (;;) {
    if (const void* nl = end_ ? ::memrchr(buffer_.data(), '\n', end_) : nullptr) {
      const std::size_t at = static_cast<const char*>(nl) - buffer_.data();
      line = std::string_view(buffer_.data() + at + 1, end_ - at - 1);
      end_ = at;
      return true;
    }
    if (start_ == 0) {
      // An empty first line also leaves end_ at 0, so done_ records whether it was handed out.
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
    if (int e = files::read_at(fd_, joined.data(), want, start_ - want)) {
      error = e;
      return false;
    }
    std::memcpy(joined.data() + want, buffer_.data(), end_);
    buffer_ = std::move(joined);
    start_ -= want;
    end_ = buffer_.size();
  }
}

}  // namespace corvella
