// The one white-space rule of the host's modules: Unicode's White_Space property
// (ICU), so a no-break or ideographic space counts as much as a tab. Bytes that are
// not UTF-8 are never white space.
#pragma once

#include <string_view>

namespace corvella {

// `text` without leading and trailing white space; a view into `text`.
std::string_view trim_white_space(std::string_view text);

// Whether `text` is empty or only white space.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace corvella
