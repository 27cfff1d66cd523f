// The addresses that may leave the app for the system's default handler: links with
// target "_blank" whose address begins with one of these prefixes. Plain C++.
#pragma once

#include <array>
#include <string_view>

namespace corvella {

inline constexpr std::array<std::string_view, 4> kExternalLinkPrefixes{"http://", "https://", "mailto:", "tel:"};

bool is_external_link(std::string_view url);

}  // namespace corvella
