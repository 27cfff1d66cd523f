// The one UTF-8 check of the host's modules, on ICU's decoder: validity (with a
// fast path for the ASCII that logs and files are mostly made of), decoding to code
// points and the lossy conversion, both of which replace each maximal ill-formed part
// by U+FFFD.
#pragma once

#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace corvella {

struct Utf8Check {
  bool valid = true;
  bool ascii = true;
};

inline Utf8Check check_utf8(std::string_view text) {
  Utf8Check result;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {  // eight ASCII bytes at a time
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    result.ascii = false;
    // ICU indexes with int32_t: decode one sequence from a window that fits.
    const std::size_t window = std::min<std::size_t>(n - i, 4);
    std::int32_t j = 0;
    UChar32 c;
    U8_NEXT(s + i, j, static_cast<std::int32_t>(window), c);
    if (c < 0) {
      result.valid = false;
      return result;
    }
    i += static_cast<std::size_t>(j);
  }
  return result;
}

inline bool is_utf8(std::string_view text) { return check_utf8(text).valid; }

// Calls `sink(code_point, bytes)` for each code point of `bytes` in order, with the
// bytes it was read from; each maximal ill-formed part (the Encoding Standard's
// decoder's rule) comes as U+FFFD with the bytes it replaces.
template <class Sink>
void for_each_code_point(std::string_view bytes, Sink&& sink) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ICU indexes with int32_t: decode one sequence from a window that fits.
    const std::size_t window = std::min<std::size_t>(bytes.size() - i, 4);
    std::int32_t j = 0;
    UChar32 c;
    U8_NEXT(s + i, j, static_cast<std::int32_t>(window), c);
    sink(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), bytes.substr(i, static_cast<std::size_t>(j)));
    i += static_cast<std::size_t>(j);
  }
}

// `bytes` as UTF-8, each maximal ill-formed part replaced by U+FFFD.
inline std::string lossy_utf8(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for_each_code_point(bytes, [&](char32_t c, std::string_view read) {
    out.append(c == U'\uFFFD' ? std::string_view("\xEF\xBF\xBD") : read);
  });
  return out;
}

}  // namespace corvella
