// The one white-space rule: every White_Space code point at either end, and the
// neighbours that are not white space.
#include "white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvella {
namespace {

// UTF-8 of one code point.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Unicode's White_Space property, all 25 of them.
const std::vector<char32_t> kWhiteSpace = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                           0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                           0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

// Look like white space, or are invisible, but are not White_Space.
const std::vector<char32_t> kNotWhiteSpace = {0x00,   0x08,   0x1C,   0x1F,   0x7F,   0x180E,  0x200B,
                                              0x200C, 0x200D, 0x2060, 0xFEFF, 0xFFFD, 0x10FFFF};

TEST(TrimWhiteSpace, EveryWhiteSpaceCharacterGoesAtEitherEnd) {
  for (char32_t c : kWhiteSpace) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    const std::string w = utf8(c);
    EXPECT_EQ(trim_white_space(w + "a b" + w), "a b");
    EXPECT_EQ(trim_white_space(w + w + "x"), "x");
    EXPECT_EQ(trim_white_space("x" + w + w), "x");
    EXPECT_EQ(trim_white_space("a" + w + "b"), "a" + w + "b");  // inside: kept
    EXPECT_TRUE(is_blank(w));
    EXPECT_TRUE(is_blank(w + " " + w));
  }
}

TEST(TrimWhiteSpace, OtherCharactersStay) {
  for (char32_t c : kNotWhiteSpace) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    const std::string o = utf8(c);
    EXPECT_EQ(trim_white_space(" " + o + " "), o);
    EXPECT_EQ(trim_white_space(o + "\u3000a\u00A0" + o), o + "\u3000a\u00A0" + o);
    EXPECT_FALSE(is_blank(o));
  }
}

TEST(TrimWhiteSpace, Table) {
  struct Case {
    std::string text, trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" ", ""},
      {"\t\n\v\f\r \r\n", ""},
      {"sk-abc", "sk-abc"},
      {"  sk-abc \n", "sk-abc"},
      {"\xC2\xA0sk-abc\xE3\x80\x80", "sk-abc"},
      {"\xE2\x80\xA8\xE2\x80\xA9 hello world \xC2\x85", "hello world"},
      // Bytes that are not UTF-8 are never white space, and never eaten with it.
      {" \xFF ", "\xFF"},
      {"\xA0 a \xA0", "\xA0 a \xA0"},              // a lone continuation byte
      {"a \xC2", "a \xC2"},                        // a sequence cut short at the end
      {"\xC2 a", "\xC2 a"},                        // and at the start
      {"a\xE3\x80", "a\xE3\x80"},                  // U+3000 without its last byte
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // an overlong space
      {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},   // four bytes before the space
      {std::string("\0 ", 2), std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty());
  }
}

TEST(TrimWhiteSpace, GivesAViewIntoItsArgument) {
  const std::string text = "\u2003 key \u2003";
  const std::string_view trimmed = trim_white_space(text);
  EXPECT_EQ(trimmed.data(), text.data() + 4);
  EXPECT_EQ(trimmed.size(), 3u);
}

}  // namespace
}  // namespace corvella
