// The application's per-user data folder, named by the platform.
#pragma once

#include <filesystem>

namespace corvella {

// Empty when the platform names none.
std::filesystem::path app_data_dir();

}  // namespace corvella
