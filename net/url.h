// Reading an absolute address by the URL Standard's basic URL parser (no base URL),
// as far as the egress policy needs it: the scheme, the host and the port. Path,
// query and fragment can never make a parse fail, so they are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "expected.h"

namespace corvella {

struct ParsedUrl {
  std::string scheme;                 // lower case, without the ':'
  std::optional<std::string> host;    // serialized host (IPv6 in brackets); none when the URL has no host
  std::optional<std::uint16_t> port;  // none when not written or equal to the scheme's default port
};

// The error is a short description of why the text is not a URL.
Expected<ParsedUrl> parse_url(std::string_view input);

// The default port of a special scheme ("http" → 80), none for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace corvella
