// The telemetry log as a file: the lock every log operation holds, and the line
// readers. Plain POSIX; what the lines mean is the store's business (log_store.*).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "file_io.h"

namespace corvella {

// Held by every log operation for its whole run: a mutex within the process and an
// advisory lock (flock) on the log's folder across processes (the app and the CLI).
class LogLock {
 public:
  explicit LogLock(const std::filesystem::path& folder);

 private:
  std::unique_lock<std::mutex> threads_;
  files::Fd folder_;  // closing it releases the advisory lock
};

// One line as the readers see it: without its line feed and one carriage return.
inline std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Lines from the start of the file. A line longer than a chunk is gathered whole.
class ForwardLines {
 public:
  explicit ForwardLines(int fd) : fd_(fd) {}
  // False at the end or on a read error (`error` is then set).
  bool next(std::string_view& line);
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
  bool next(std::string_view& line);
  int error = 0;

 private:
  int fd_;
  std::uint64_t start_;  // file offset of buffer_[0]
  std::string buffer_;
  std::size_t end_ = 0;  // buffer_[0, end_) is not handed out yet
  bool done_ = false;
};

}  // namespace corvella
