#include "white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace corvella {

namespace {

// ICU counts in int32_t, so each character is decoded from a window of at most four
// bytes (the longest UTF-8 sequence): text of any length is safe.
constexpr std::size_t kLongestSequence = 4;

bool white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto window = static_cast<std::int32_t>(std::min(text.size() - begin, kLongestSequence));
    std::int32_t length = 0;
    UChar32 c;
    U8_NEXT(s + begin, length, window, c);
    if (!white(c)) break;
    begin += static_cast<std::size_t>(length);
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t base = end - std::min(end - begin, kLongestSequence);
    auto start = static_cast<std::int32_t>(end - base);
    UChar32 c;
    U8_PREV(s + base, 0, start, c);
    if (!white(c)) break;
    end = base + static_cast<std::size_t>(start);
  }
  return text.substr(begin, end - begin);
}

}  // namespace corvella
