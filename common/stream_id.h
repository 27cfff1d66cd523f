// The id a caller gives a streamed request, to hear its pieces and to cancel it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace corvella {

// 1 to 64 characters, each a letter, digit, '_' or '-': safe in any log, URL or JSON.
inline constexpr std::size_t kMaxStreamIdBytes = 64;

inline bool valid_stream_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxStreamIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace corvella
