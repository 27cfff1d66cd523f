#include "env_files.h"

#include "file_io.h"
#include "utf8.h"
#include "white_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <type_traits>

namespace corvella::vault {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 2;

// Folders under home that are walked on their own too (they reach one level deeper).
constexpr std::array<std::string_view, 11> kProjectRoots{"Desktop",  "Documents", "Downloads", "Developer",
                                                         "Projects", "projects",  "code",      "dev",
                                                         "src",      "repos",     "workspace"};

// Dependency trees, build output, media libraries and system folders: large, and no
// place for a project's own environment file.
constexpr std::array<std::string_view, 12> kSkippedFolders{"node_modules", "target",       "vendor",   "Library",
                                                           "__pycache__",  "Applications", "Pictures", "Movies",
                                                           "Music",        "build",        "dist",     "venv"};

std::string path_text(const fs::path& path) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return lossy_utf8(path.native());
  } else {
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
  }
}

// The last component of a path the directory iterator built, without copying it.
std::string_view leaf(const fs::path& path) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    std::string_view native = path.native();
    const auto slash = native.find_last_of('/');
    return slash == std::string_view::npos ? native : native.substr(slash + 1);
  } else {
    thread_local std::string name;
    name = path_text(path.filename());
    return name;
  }
}

bool is_skipped_folder(std::string_view name) {
  return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
}

std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// HOME, else USERPROFILE; a variable that is empty or not UTF-8 does not count.
std::optional<std::string> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value && *value && is_utf8(value)) return std::string(value);
  }
  return std::nullopt;
}

using Identity = std::pair<dev_t, ino_t>;

std::optional<Identity> identity_of(const fs::path& path, bool follow) {
  struct stat info;
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

// The folders a sweep from `home` searches, as real paths: home and each named root
// that is a folder (links followed, as the walk follows them for roots).
std::vector<fs::path> searched_folders(const fs::path& home) {
  std::vector<fs::path> folders;
  std::error_code ec;
  auto add = [&](const fs::path& p) {
    auto real = fs::canonical(p, ec);
    if (!ec && fs::is_directory(real, ec)) folders.push_back(real);
  };
  add(home);
  for (std::string_view name : kProjectRoots) add(home / name);
  return folders;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

std::string os_reason(int error) { return std::generic_category().message(error); }

}  // namespace

bool is_env_file_name(std::string_view name) {
  return name == ".env" || (name.size() >= 5 && name.starts_with(".env."));
}

void walk_for_env(const fs::path& directory, int depth, int max_depth, std::vector<std::string>& collector) {
  if (collector.size() >= kMaxEnvFiles) return;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (collector.size() >= kMaxEnvFiles) return;
    const fs::directory_entry& entry = *it;
    const std::string_view name = leaf(entry.path());
    // The entry's own type: a link is never a folder here, and an entry whose type
    // cannot be read is judged by its name like a file.
    std::error_code type_ec;
    const bool link = entry.is_symlink(type_ec);
    const bool folder = !type_ec && !link && entry.is_directory(type_ec) && !type_ec;
    if (folder) {
      if (depth < max_depth && !name.starts_with('.') && !is_skipped_folder(name)) {
        walk_for_env(entry.path(), depth + 1, max_depth, collector);
      }
    } else if (is_env_file_name(name)) {
      collector.push_back(path_text(entry.path()));
    }
  }
}

std::vector<std::string> find_env_files_in(const fs::path& home) {
  std::vector<std::string> collector;
  std::error_code ec;
  const fs::path home_env = home / ".env";
  if (fs::is_regular_file(home_env, ec)) collector.push_back(path_text(home_env));

  // A folder reached under two spellings (Projects and projects on a file system that
  // ignores case, or a root that links to another) is walked once: folders are told
  // apart by device and inode, not by name.
  std::set<Identity> walked;
  auto walk_root = [&](const fs::path& root) {
    if (!fs::is_directory(root, ec)) return;
    const auto identity = identity_of(root, true);
    if (identity && !walked.insert(*identity).second) return;
    walk_for_env(root, 0, kMaxDepth, collector);
  };
  walk_root(home);
  for (std::string_view name : kProjectRoots) walk_root(home / name);

  std::sort(collector.begin(), collector.end());
  collector.erase(std::unique(collector.begin(), collector.end()), collector.end());
  // The same file met under two spellings is listed once, under the first in order.
  std::set<Identity> listed;
  std::erase_if(collector, [&](const std::string& path) {
    const auto identity = identity_of(path, false);
    return identity && !listed.insert(*identity).second;
  });
  return collector;
}

Expected<std::vector<std::string>> find_env_files() {
  const auto home = home_folder();
  if (!home) return Failure{"Could not resolve home directory"};
  return find_env_files_in(fs::path(*home));
}

Expected<EnvVariables> read_env_file(const std::string& path) {
  const auto home = home_folder();
  if (!home) return Failure{"Failed to read " + path + ": no home folder is known, and only files under it are read"};
  return read_env_file_in(fs::path(*home), path);
}

Expected<EnvVariables> read_env_file_in(const fs::path& home, const std::string& path) {
  auto failure = [&](const std::string& reason) { return Failure{"Failed to read " + path + ": " + reason}; };
  // The page only ever passes what find_env_files reported; nothing else is opened.
  if (path.find('\0') != std::string::npos) return failure("the path contains a NUL byte");
  const fs::path file_path(path);
  if (!is_env_file_name(leaf(file_path))) {
    return failure("not an environment file (the name must be .env or begin with .env.)");
  }

  // Where the file really is, every link and ".." resolved: it must lie in a folder
  // the sweep searches, and never among the system's own files.
  std::error_code ec;
  const fs::path real = fs::canonical(file_path, ec);
  if (ec) return failure(os_reason(ec.value()));
  for (const char* system : {"/proc", "/sys", "/dev"}) {
    if (is_within(real, system) || real == system)
      return failure("the file lies in a system folder (/proc, /sys, /dev)");
  }
  const auto folders = searched_folders(home);
  if (std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return is_within(real, f); })) {
    return failure("the file lies outside the folders searched for environment files");
  }

  // Never blocks (a FIFO or a device named .env) and reads only a regular file.
  files::Fd fd(::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return failure(os_reason(errno));
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return failure(os_reason(errno));
  if (S_ISDIR(info.st_mode)) return failure(os_reason(EISDIR));
  if (!S_ISREG(info.st_mode)) return failure(std::string(files::kNotRegular));
  std::string text;
  if (int e = files::read_to_end(fd.get(), text, kMaxEnvFileBytes)) {
    if (e == E2BIG)
      return failure("the file is larger than " + std::to_string(kMaxEnvFileBytes / (1024 * 1024)) + " MiB");
    return failure(os_reason(e));
  }
  if (!is_utf8(text)) return failure("stream did not contain valid UTF-8");
  // An editor's byte order mark is not part of the first name.
  std::string_view content = text;
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  return parse_env(content);
}

EnvVariables parse_env(std::string_view text) {
  EnvVariables variables;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
    pos = newline == std::string_view::npos ? text.size() : newline + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    line = trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() >= 7 && line.starts_with("export ")) line.remove_prefix(7);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;

    const std::string_view name = trim_white_space(line.substr(0, equals));
    const std::string_view value = trim_char(trim_char(trim_white_space(line.substr(equals + 1)), '"'), '\'');
    variables.insert_or_assign(std::string(name), std::string(value));
  }
  return variables;
}

}  // namespace corvella::vault
