#include "resource_folder.h"

namespace corvella {

std::filesystem::path resource_dir(const char* override_dir, const std::filesystem::path& exe_dir) {
  if (override_dir && *override_dir) return std::filesystem::path(override_dir);
  std::filesystem::path dir = exe_dir.lexically_normal();
  // "/usr/bin/" names the same folder as "/usr/bin"; its parent is /usr either way.
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  return dir.parent_path() / "share" / "corvella";
}

}  // namespace corvella
