// Finding `.env` files under the user's home folder and reading the variables in
// them. Plain C++ over the file system: nothing is stored or kept between calls.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"

namespace corvella::vault {

// The walk stops collecting at this many paths (repeats included).
inline constexpr std::size_t kMaxEnvFiles = 40;
// Larger files are refused: real environment files are a few kilobytes.
inline constexpr std::size_t kMaxEnvFileBytes = 16 * 1024 * 1024;

using EnvVariables = std::map<std::string, std::string>;

// ".env", or at least 5 bytes beginning ".env.".
bool is_env_file_name(std::string_view name);

// Appends to `collector` the paths of `.env` files in and below `directory`, entering
// sub-folders while `depth` < `max_depth`; never follows a symbolic link into a folder
// and skips hidden folders and heavy ones (node_modules, build output, media, …).
// Stops as soon as the collector holds kMaxEnvFiles paths.
void walk_for_env(const std::filesystem::path& directory, int depth, int max_depth,
                  std::vector<std::string>& collector);

// The sorted, de-duplicated paths found from `home`: its own `.env`, then the walk of
// the home folder and of its usual project folders. A folder reached under two
// spellings is walked once and a file met under two spellings listed once (told
// apart by device and inode). Listed by name: links and other non-files named like
// environment files are listed too; read_env_file decides whether they are read.
std::vector<std::string> find_env_files_in(const std::filesystem::path& home);

// The same for the home folder named by HOME, else USERPROFILE; fails with
// "Could not resolve home directory" when neither is set.
Expected<std::vector<std::string>> find_env_files();

// The variables of the file at `path`, or "Failed to read {path}: {reason}". Only a
// regular file named like an environment file (see is_env_file_name) whose real
// place (links and ".." resolved) lies in a folder the sweep from `home` searches
// (home and its named project folders), and never in /proc, /sys or /dev, is read.
// Opening never blocks: a FIFO or a device is refused.
Expected<EnvVariables> read_env_file_in(const std::filesystem::path& home, const std::string& path);
// The same for the home folder named by HOME, else USERPROFILE.
Expected<EnvVariables> read_env_file(const std::string& path);

// NAME=value lines: `export ` prefixes, comments and blank lines allowed; no escapes,
// expansion, multi-line values or inline comments. The last of repeated names wins.
EnvVariables parse_env(std::string_view text);

}  // namespace corvella::vault
