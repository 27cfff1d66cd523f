// The application's per-user data folder, named by the platform.
#pragma once

#include <QString>
#include <filesystem>

namespace corvella {

// Empty when the platform names none.
std::filesystem::path app_data_dir();

// A Qt path as the platform's native path type, without losing non-ASCII names.
std::filesystem::path to_native_path(const QString& path);

}  // namespace corvella
