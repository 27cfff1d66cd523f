/*
 * Reads and writes whole files through raw descriptors, and replaces a file so that its name holds
 * either the old content or the complete new one. A replacement collects text in memory, writes it
 * to a temporary file beside the target, and commit() syncs that file and renames it over the
 * target. Dropping it before a successful commit deletes the temporary file. The low-level helpers
 * return 0 or an errno value, which the higher ones turn into readable text.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

namespace corvella::files {

namespace fs = std::filesystem;

namespace {

// Both the largest single read and the amount of pending text that triggers a write.
constexpr std::size_t kChunk = 1 << 20;
// A large piece is written, and its writeback started, this much at a time.
constexpr std::size_t kWriteBack = 4 << 20;

Failure failure(int error) { return Failure{os_error(error)}; }

}  // namespace

// Error 2, for example, gives "No such file or directory (os error 2)" on Linux.
std::string os_error(int error) {
  return std::error_code(error, std::system_category()).message() + " (os error " + std::to_string(error) + ")";
}

// The source is left with -1, so only one object ever closes the descriptor.
Fd::Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the very descriptor it should keep.
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Goes on after short writes and interrupted calls. On an error, part of the data may already be
// in the file.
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

// Fills exactly `size` bytes or fails. pread leaves the descriptor's own position alone.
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

// Appends to `out`, and the limit counts what `out` already held. After an error, chunks from
// earlier reads stay in it.
int read_to_end(int fd, std::string& out, std::size_t limit) {
  for (;;) {
    const std::size_t old = out.size();
    // Asks for up to one byte past the limit, to tell a full file from one too long. With limit 10
    // and an empty `out` it asks for 11: a 10-byte file then reads 0 at the next turn and
    // succeeds, an 11-byte one gives E2BIG.
    const std::size_t want = std::min(kChunk, limit + 1 - std::min(limit + 1, old));
    if (want == 0) return E2BIG;
    out.resize(old + want);
    ssize_t n;
    while ((n = ::read(fd, out.data() + old, want)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
      const int error = errno;
      out.resize(old);
      return error;
    }
    out.resize(old + static_cast<std::size_t>(n));
    if (n == 0) return 0;
    if (out.size() > limit) return E2BIG;
  }
}

Expected<Fd> open_regular(const fs::path& path, int flags, mode_t create_mode) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, and O_NOFOLLOW refuses a
  // symlink as the last path component. The type is then checked on the open descriptor, so it
  // describes the file actually held.
  Fd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, create_mode));
  if (!fd) return failure(errno);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return failure(errno);
  if (S_ISDIR(info.st_mode)) return failure(EISDIR);
  if (!S_ISREG(info.st_mode)) return Failure{std::string(kNotRegular)};
  // Regular files never block; later reads and writes need no special case.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

Replacement::Replacement(fs::path target, fs::path temp, Fd fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}

// The source counts as committed from here on, so its destructor does not unlink the temporary
// file that now belongs to this object.
Replacement::Replacement(Replacement&& o) noexcept
    : target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      fd_(std::move(o.fd_)),
      pending_(std::move(o.pending_)),
      written_(std::exchange(o.written_, 0)),
      committed_(std::exchange(o.committed_, true)) {}

Replacement::~Replacement() {
  if (!committed_) {
    fd_.reset();
    ::unlink(temp_.c_str());
  }
}

// Must match the name built in create(), or remove_stale() finds nothing.
std::string Replacement::prefix(const fs::path& target) { return target.filename().string() + ".tmp-"; }

// Matches the temporary files of any process, so no other replacement of this target may be under
// way. A file that cannot be removed does not stop the scan, as increment() resets the error.
void Replacement::remove_stale(const fs::path& target) {
  const std::string start = prefix(target);
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(start)) fs::remove(it->path(), ec);
  }
}

Expected<Replacement> Replacement::create(const fs::path& target, std::optional<mode_t> mode) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp = target;
    // Staying in the target's folder keeps the later rename within one file system. The counter
    // separates threads and gives each retry a new name.
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      // Built before fchmod, so that a failure there destroys it and removes the temporary file.
      Replacement out(target, std::move(temp), std::move(fd));
      // The umask does not apply to fchmod: the old file's bits come back exactly.
      if (mode && ::fchmod(out.fd_.get(), *mode) != 0) return failure(errno);
      return out;
    }
    if (errno != EEXIST) return failure(errno);
  }
  return failure(EEXIST);
}

Expected<Done> Replacement::add(std::string_view text) {
  if (text.size() >= kChunk) {
    // Earlier small pieces must go out first, or the text would land out of order. A 10 MiB piece
    // then follows as 4, 4 and 2 MiB.
    if (auto flushed = flush(); !flushed) return flushed;
    for (std::size_t at = 0; at < text.size(); at += kWriteBack)
      if (auto written = write(text.substr(at, kWriteBack)); !written) return written;
    return Done{};
  }
  pending_.append(text);
  if (pending_.size() >= kChunk) return flush();
  return Done{};
}

Expected<Done> Replacement::flush() {
  if (auto written = write(pending_); !written) return written;
  pending_.clear();
  return Done{};
}

Expected<Done> Replacement::write(std::string_view text) {
  // Besides saving a call, this keeps a zero length from sync_file_range, which would take it as
  // "to the end of the file".
  if (text.empty()) return Done{};
  if (int e = write_fully(fd_.get(), text)) return failure(e);
#ifdef SYNC_FILE_RANGE_WRITE
  // Start writing these bytes to the disk now, while the rest is still being made,
  // so the fsync of commit() mostly finds the work done. Only a hint: it changes
  // nothing of what commit() guarantees.
  (void)::sync_file_range(fd_.get(), static_cast<off_t>(written_), static_cast<off_t>(text.size()),
                          SYNC_FILE_RANGE_WRITE);
#endif
  written_ += text.size();
  return Done{};
}

Expected<Done> Replacement::commit() {
  if (auto flushed = flush(); !flushed) return flushed;
  // The data must be on disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd_.get()) != 0) return failure(errno);
  fd_.reset();
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return failure(errno);
  // Set only once the rename has succeeded; after any earlier failure the destructor still cleans
  // up.
  committed_ = true;
  // The rename itself reaches the disk with the folder.
  Fd folder(::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return Done{};
}

// Returns the permission bits to carry over, or an empty optional when there is no target yet, in
// which case create() leaves the umask's default.
Expected<std::optional<mode_t>> rewrite_mode(const fs::path& target) {
  struct stat info;
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<mode_t>();
    return failure(errno);
  }
  if (S_ISLNK(info.st_mode)) return failure(ELOOP);
  if (S_ISDIR(info.st_mode)) return failure(EISDIR);
  if (!S_ISREG(info.st_mode)) return Failure{std::string(kNotRegular)};
  // Opening for writing asks the system exactly what a write in place would: the
  // file's own bits, its owner, access lists, a read-only mount.
  auto writable = open_regular(target, O_WRONLY);
  if (!writable) return Failure{writable.error()};
  // Drops the file type and keeps the permission and special bits: 0100640 becomes 0640.
  return std::optional<mode_t>(info.st_mode & 07777);
}

// Every failure reported here comes before the rename takes effect, so the old file is still in
// place.
Expected<Done> replace_file(const fs::path& target, std::string_view content) {
  auto mode = rewrite_mode(target);
  if (!mode) return Failure{mode.error()};
  auto out = Replacement::create(target, *mode);
  if (!out) return Failure{out.error()};
  if (auto added = out->add(content); !added) return added;
  return out->commit();
}

}  // namespace corvella::files
