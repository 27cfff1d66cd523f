// POSIX file handling shared by the host's stores (the telemetry log, the window
// state): descriptors, whole writes and reads, opening only regular files, and the
// one rule by which a file is replaced.
//
// Replacing a file: the new content goes to a temporary file beside it (same folder,
// so the rename stays on one file system), which is flushed, `fsync`ed and renamed
// over the old file, and then the folder is `fsync`ed so the rename itself is on
// disk. A crash at any point leaves the old content or the new, never less. The new
// file takes the old one's permission bits; a new file gets 0666 before the umask.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "expected.h"

namespace corvella::files {

// The platform's wording of an error number, with the number: "Is a directory (os error 21)".
std::string os_error(int error);

// The failure text for an entry that exists but is not a regular file.
inline constexpr std::string_view kNotRegular = "not a regular file";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept;
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_;
};

// Writes all of `data`; a short write is continued. 0 or the error number.
int write_fully(int fd, std::string_view data);
// Reads exactly `size` bytes at `offset`. 0 or the error number (EIO when the file
// ends first).
int read_at(int fd, char* out, std::size_t size, std::uint64_t offset);
// Reads from the current position to the end, appending to `out`; at most `limit`
// bytes in all (E2BIG beyond). 0 or the error number.
int read_to_end(int fd, std::string& out, std::size_t limit);

// Opens `path` (flags such as O_RDONLY, or O_WRONLY | O_APPEND | O_CREAT) without
// following a symbolic link in its last part and without blocking on a FIFO or a
// device, and only when what it opened is a regular file. The failure is the detail
// of a message: the os error (a link gives ELOOP, a folder EISDIR) or kNotRegular.
Expected<Fd> open_regular(const std::filesystem::path& path, int flags, mode_t create_mode = 0666);

// A replacement for `target`, written beside it and renamed over it on commit. The
// destructor removes a replacement that was not committed.
class Replacement {
 public:
  // `mode`: the permission bits to give the new file (the old file's); none gives a
  // new file's. Failures here and below are details (os errors).
  static Expected<Replacement> create(const std::filesystem::path& target, std::optional<mode_t> mode);

  Replacement(Replacement&&) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  ~Replacement();

  // Gathers small pieces into large writes; a large piece is written as it is,
  // without a copy.
  Expected<Done> add(std::string_view text);
  // Flush, fsync, rename over the target, fsync of the folder.
  Expected<Done> commit();

  // The name prefix of every replacement of `target`: "<name>.tmp-".
  static std::string prefix(const std::filesystem::path& target);
  // Removes replacements of `target` a killed writer left behind. Only safe while no
  // other writer of `target` can be under way.
  static void remove_stale(const std::filesystem::path& target);

 private:
  Replacement(std::filesystem::path target, std::filesystem::path temp, Fd fd);
  Expected<Done> flush();
  Expected<Done> write(std::string_view text);

  std::filesystem::path target_;
  std::filesystem::path temp_;
  Fd fd_;
  std::string pending_;
  std::uint64_t written_ = 0;
  bool committed_ = false;
};

// The permission bits a rewrite of `target` keeps: none when there is no file yet.
// Fails (with a detail) when the file exists but the caller could not write it in
// place (a rename must not get around a read-only file), or when it is not a regular
// file, as `open_regular` words it.
Expected<std::optional<mode_t>> rewrite_mode(const std::filesystem::path& target);

// Replaces `target` with `content` by the rule above, keeping its mode.
Expected<Done> replace_file(const std::filesystem::path& target, std::string_view content);

}  // namespace corvella::files
