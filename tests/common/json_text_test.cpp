// The one JSON writer: the shortest form of floats on both sides of each switch
// between plain digits and an exponent, strings, and the members' order.
#include "json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <string>
#include <vector>

namespace corvella {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The writer appends, so an empty string leaves just the number's own text.
std::string float_text(double value) {
  std::string out;
  append_json_float(out, value);
  return out;
}

struct FloatCase {
  double value;
  const char* text;
};

// Every row a side of a rule: integral values carry ".0", plain digits from 1e-5 up to
// below 1e16, an exponent without "+" or leading zeros outside.
const std::vector<FloatCase> kFloats = {
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {42.0, "42.0"},
    {123.0, "123.0"},
    {-123.0, "-123.0"},
    {123.5, "123.5"},
    {0.1, "0.1"},
    {0.1 + 0.2, "0.30000000000000004"},
    {0.25, "0.25"},
    {1234567.0, "1234567.0"},
    {123456789.125, "123456789.125"},
    {999999999999999.9, "999999999999999.9"},
    {1e15, "1000000000000000.0"},
    {9999999999999998.0, "9999999999999998.0"},
    {1e16, "1e16"},
    {1.5e16, "1.5e16"},
    {123456789012345680.0, "1.2345678901234568e17"},
    {1e20, "1e20"},
    {1e21, "1e21"},
    {1.5e21, "1.5e21"},
    {-1e21, "-1e21"},
    {1e100, "1e100"},
    {1.7976931348623157e308, "1.7976931348623157e308"},
    {0.0001, "0.0001"},
    {0.00001, "0.00001"},
    {0.000015, "0.000015"},
    {0.000001, "1e-6"},
    {0.0000015, "1.5e-6"},
    {1e-7, "1e-7"},
    {-1e-7, "-1e-7"},
    {1.5e-7, "1.5e-7"},
    {0.000003, "3e-6"},
    {1e-10, "1e-10"},
    {1e-100, "1e-100"},
    {2.2250738585072014e-308, "2.2250738585072014e-308"},
    {5e-324, "5e-324"},
    {std::numeric_limits<double>::quiet_NaN(), "null"},
    {std::numeric_limits<double>::infinity(), "null"},
    {-std::numeric_limits<double>::infinity(), "null"},
};

// Each row goes through the bare float writer, a `json` value and an array of `ordered_json`. NaN
// and the infinities are still held as numbers in those values, so the "null" comes from the
// writer. Comparing text also catches a lost sign on -0.0.
TEST(JsonFloat, ShortestFormOnBothSidesOfEachRule) {
  for (const auto& c : kFloats) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text(c.value), c.text);
    EXPECT_EQ(compact_json(json(c.value)), c.text);
    EXPECT_EQ(compact_json(ordered_json::array({c.value})), std::string("[") + c.text + "]");
  }
}

// The fewest digits that read back exactly, for doubles of every size: any bit
// pattern, and values around the switches between the forms.
TEST(JsonFloat, ReadsBackExactlyWithTheFewestDigits) {
  // Reduces a number to its significant digits, so that plain and exponent forms can be compared:
  // "1200.0" and "1.2e3" both give "12". Zero has none and gives an empty string.
  auto significant = [](std::string text) {
    text = text.substr(0, text.find('e'));
    std::erase_if(text, [](char c) { return c == '-' || c == '.'; });
    text.erase(0, text.find_first_not_of('0'));
    const auto last = text.find_last_not_of('0');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
  };
  // A failed ASSERT leaves only this lambda, so the loop below goes on with the next value.
  auto check = [&](double value) {
    const std::string text = float_text(value);
    double back = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
    // The whole text must be read; a parse that stops early would leave `ptr` short of the end.
    ASSERT_EQ(read.ptr, text.data() + text.size()) << text;
    // Compares bits, because == holds 0.0 and -0.0 to be equal.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    // Without a point or an exponent, a JSON reader such as nlohmann's would take the number back
    // as an integer.
    ASSERT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos) << text;
    char shortest[32];
    // `to_chars` without a precision gives the shortest digits that read back exactly, which makes
    // it the reference. It writes no terminator, hence the use of `s.ptr`. The longest such text
    // has 24 characters.
    const auto s = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
    ASSERT_EQ(significant(text), significant(std::string(shortest, s.ptr))) << text;
  };
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937_64 random(20261216);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::uniform_real_distribution<double> unit(-10.0, 10.0);
  std::uniform_int_distribution<int> power(-8, 18);
  for (int i = 0; i < 100000; ++i) {
    double value;
    const std::uint64_t b = bits(random);
    std::memcpy(&value, &b, sizeof value);
    // Random bits can also form NaN or an infinity, which are written as "null" and could not be
    // read back.
    if (std::isfinite(value)) check(value);
    // Magnitudes reach just under 1e19 and go down past 1e-8, so the values fall on both sides of
    // the switches at 1e-5 and 1e16.
    check(unit(random) * std::pow(10.0, power(random)));
    // Rounding gives integral values, which exercise the ".0" ending, and often zero with either
    // sign.
    check(std::round(unit(random) * std::pow(10.0, power(random))));
  }
}

// A default locale whose decimal point is a comma changes nothing.
TEST(JsonFloat, TheLocaleChangesNothing) {
  // In this locale a stream would write 1234567.25 as 1.234.567,25.
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  // The new locale owns the facet and deletes it, so no delete is needed here.
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new Comma));
  EXPECT_EQ(float_text(1234567.25), "1234567.25");
  EXPECT_EQ(compact_json(json{{"a", 1e-7}, {"b", 1500}}), R"({"a":1e-7,"b":1500})");
  // The global locale belongs to the whole process, so it is put back for later tests. The checks
  // above use EXPECT, which lets a mismatch still reach this line.
  std::locale::global(before);
}

// The comparison with `dump` asks for `replace` because its default handler throws on text that is
// not UTF-8.
TEST(JsonString, EscapesWhatJsonNeedsAndKeepsUtf8) {
  struct Case {
    std::string text, literal;
  };
  // Some literals are split so that a following "b" is not read as another hex digit. The explicit
  // length of 4 keeps the text from ending at its NUL byte. 0x7F stays raw, as JSON requires
  // escapes only below 0x20, for the quote and for the backslash.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\" \\ /", R"("say \"hi\" \\ /")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xCE\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8", "\"\xCE\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8\""},
      // Not UTF-8: each ill-formed part becomes U+FFFD.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3\x28", "\"\xEF\xBF\xBD(\""},
      {"end\xE2\x82", "\"end\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(json_string(c.text), c.literal);
    // The same text nlohmann's writer gives: only the floats differ.
    EXPECT_EQ(compact_json(json(c.text)), json(c.text).dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

TEST(JsonText, CompactWithTheValuesOwnMemberOrder) {
  // Holds the largest unsigned and the smallest signed 64-bit integers, which would lose digits if
  // they passed through a double. There are no floats, so the text can equal that of `dump`.
  const json sorted = json::parse(R"({"z":[1,-2,18446744073709551615,-9223372036854775808,true,false,null],
      "a":{"y":{},"b":[],"é":"ç"},"":0})");
  EXPECT_EQ(compact_json(sorted), sorted.dump());
  EXPECT_EQ(
      compact_json(sorted),
      R"({"":0,"a":{"b":[],"y":{},"é":"ç"},"z":[1,-2,18446744073709551615,-9223372036854775808,true,false,null]})");
  // Members stay as inserted, z, a, m, where a plain `json` would write a, m, z.
  ordered_json ordered = ordered_json::object();
  ordered["z"] = 1.0;
  ordered["a"] = ordered_json::array({0.5, 1e-7});
  ordered["m"] = nullptr;
  EXPECT_EQ(compact_json(ordered), R"({"z":1.0,"a":[0.5,1e-7],"m":null})");
  EXPECT_EQ(compact_json(json(nullptr)), "null");
  EXPECT_EQ(compact_json(json("x")), R"("x")");
}

}  // namespace
}  // namespace corvella
