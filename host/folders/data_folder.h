// The application's per-user data folder, named by the platform.
#pragma once

#include <QString>
#include <filesystem>

#include "expected.h"

namespace corvella {

// Empty when the platform names none.
std::filesystem::path app_data_dir();

// The same, or why there is none: without a home folder (HOME unset or empty) and
// without an absolute XDG_DATA_HOME, or with a relative XDG_DATA_HOME, the platform
// would name a folder under "/" or under the working folder. The text follows
// "No app data directory: ".
Expected<std::filesystem::path> app_data_folder();

// A Qt path as the platform's native path type, without losing non-ASCII names.
std::filesystem::path to_native_path(const QString& path);

}  // namespace corvella
