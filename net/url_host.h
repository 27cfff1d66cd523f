// The URL Standard's host parser (domains through UTS #46, IPv4, IPv6, opaque
// hosts). Internal to the URL parser.
#pragma once

#include <string>
#include <string_view>

#include "expected.h"

namespace corvella::url_detail {

// Parses `input` (UTF-8, possibly ill-formed) and answers the serialized host.
// `opaque` is true for the hosts of non-special schemes.
Expected<std::string> parse_host(std::string_view input, bool opaque);

}  // namespace corvella::url_detail
