// The folder of the app's read-only files (the speech model).
#pragma once

#include <filesystem>

namespace corvella {

// `override_dir` (CORVELLA_RESOURCE_DIR) when set and non-empty; otherwise share/corvella
// under the executable folder's parent, so <prefix>/bin/corvella finds
// <prefix>/share/corvella whether <prefix> is /usr or a build tree.
std::filesystem::path resource_dir(const char* override_dir, const std::filesystem::path& exe_dir);

}  // namespace corvella
