// The UTF-8 decoding every module shares: each maximal ill-formed part becomes one
// U+FFFD, as the Encoding Standard's decoder (and so the URL Standard) reads bytes.
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvella {
namespace {

struct Decoded {
  std::vector<char32_t> code_points;
  std::vector<std::string> pieces;
};

Decoded decode(std::string_view bytes) {
  Decoded out;
  for_each_code_point(bytes, [&](char32_t c, std::string_view read) {
    out.code_points.push_back(c);
    out.pieces.emplace_back(read);
  });
  return out;
}

TEST(Utf8, EachMaximalIllFormedPartIsOneReplacement) {
  constexpr char32_t R = U'\uFFFD';
  struct Case {
    std::string bytes;
    std::vector<char32_t> code_points;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", {}, {}},
      {"a", {U'a'}, {"a"}},
      {"\xC3\xA9", {U'\u00E9'}, {"\xC3\xA9"}},
      {"\xE2\x82\xAC", {U'\u20AC'}, {"\xE2\x82\xAC"}},
      {"\xF0\x9F\x98\x80", {U'\U0001F600'}, {"\xF0\x9F\x98\x80"}},
      {"\xF4\x8F\xBF\xBF", {U'\U0010FFFF'}, {"\xF4\x8F\xBF\xBF"}},
      {"\xEF\xBF\xBD", {R}, {"\xEF\xBF\xBD"}},  // a real U+FFFD is read as itself
      {"\x80", {R}, {"\x80"}},                  // a lone continuation byte
      {"\xC3", {R}, {"\xC3"}},                  // cut at the end
      {"\xC3"
       "A",
       {R, U'A'},
       {"\xC3", "A"}},                  // the byte that breaks a sequence starts the next one
      {"\xE2\x82", {R}, {"\xE2\x82"}},  // a cut three-byte sequence is one part
      {"\xE2\x82"
       "A",
       {R, U'A'},
       {"\xE2\x82", "A"}},
      {"\xF0\x9F\x98", {R}, {"\xF0\x9F\x98"}},
      {"\xC0\xAF", {R, R}, {"\xC0", "\xAF"}},                                // overlong: no lead byte C0/C1
      {"\xE0\x80\xAF", {R, R, R}, {"\xE0", "\x80", "\xAF"}},                 // overlong three-byte form
      {"\xED\xA0\x80", {R, R, R}, {"\xED", "\xA0", "\x80"}},                 // a surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}, {"\xF4", "\x90", "\x80", "\x80"}},  // above U+10FFFF
      {"\xF5\xFF", {R, R}, {"\xF5", "\xFF"}},
      {"a\xF0\x9F\x98\x80\x80"
       "b",
       {U'a', U'\U0001F600', R, U'b'},
       {"a", "\xF0\x9F\x98\x80", "\x80", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Decoded d = decode(c.bytes);
    EXPECT_EQ(d.code_points, c.code_points);
    EXPECT_EQ(d.pieces, c.pieces);
    std::string expected_lossy;
    for (std::size_t i = 0; i < c.code_points.size(); ++i)
      expected_lossy += c.code_points[i] == R ? std::string("\xEF\xBF\xBD") : c.pieces[i];
    EXPECT_EQ(lossy_utf8(c.bytes), expected_lossy);
    EXPECT_EQ(is_utf8(c.bytes), expected_lossy == c.bytes);
  }
}

}  // namespace
}  // namespace corvella
