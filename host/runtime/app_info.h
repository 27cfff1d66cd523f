// The application's fixed identity, embedded at build time.
#pragma once

namespace corvella {

inline constexpr const char* kProductName = "Corvella";
inline constexpr const char* kBundleId = "com.corvella.mini";

// Application name = bundle id and no organisation, so the data folder is
// <user data>/com.corvella.mini on every platform.
void configure_application_identity();

}  // namespace corvella
