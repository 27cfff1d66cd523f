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
// the home folder and of its usual project folders.
std::vector<std::string> find_env_files_in(const std::filesystem::path& home);

// The same for the home folder named by HOME, else USERPROFILE; fails with
// "Could not resolve home directory" when neither is set.
Expected<std::vector<std::string>> find_env_files();

// The variables of the file at `path`, or "Failed to read {path}: {reason}". Only a
// file named like an environment file (see is_env_file_name) is opened.
Expected<EnvVariables> read_env_file(const std::string& path);

// NAME=value lines: `export ` prefixes, comments and blank lines allowed; no escapes,
// expansion, multi-line values or inline comments. The last of repeated names wins.
EnvVariables parse_env(std::string_view text);

}  // namespace corvella::vault
