// Trimming (the rule store_key applies), masking and the wording of store failures: pure text rules.
#include <gtest/gtest.h>

#include "credential_store.h"
#include "vault.h"
#include "white_space.h"

namespace corvella::vault {
namespace {

TEST(TrimUnicodeWhitespace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"  sk-abc  ", "sk-abc"},
      {"sk-abc\n", "sk-abc"},
      {"\t\r\n\v\f sk-abc", "sk-abc"},
      {"\u00A0sk-abc\u3000", "sk-abc"},                          // no-break space, ideographic space
      {"\u2028\u2029\u0085sk\u2003-abc\u205F", "sk\u2003-abc"},  // inner space stays
      {"\u200Bsk-abc", "\u200Bsk-abc"},                          // zero width space is not white space
      {"   ", ""},
      {"\u3000\n", ""},
      {"", ""},
      {"\xff sk \xfe", "\xff sk \xfe"},  // stray bytes are not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.input), c.expected) << c.input;
}

TEST(Mask, FollowsThePrefixAndSuffixRule) {
  const std::string b = "\u2022\u2022\u2022\u2022";
  struct Case {
    std::string secret, hint;
  };
  const Case cases[] = {
      {"a", b},
      {"12345678", b},                               // 8 characters: bullets only
      {"123456789", "123-" + b + "6789"},            // 9 characters: prefix and suffix
      {"sk-proj-abcdefgh1234", "sk-" + b + "1234"},  // dash third: two characters shown
      {"xai-abcdefgh9876", "xai-" + b + "9876"},
      {"abcdefghijkl", "abc-" + b + "ijkl"},  // no dash: three characters and an added dash
      {"-abcdefghijk", b + "hijk"},           // leading dash: no prefix, no dash
      {"a-bcdefghijk", "a-" + b + "hijk"},
      {"http://localhost:11434", "htt-" + b + "1434"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u00e9\u00e9\u00e9-" + b + "\u00e9\u00e9\u00e9\u00e9"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", b},  // 8 two-byte characters, 16 bytes
      {"\U0001F511\U0001F511-keykeykey\U0001F512", "\U0001F511\U0001F511-" + b + "key\U0001F512"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask(c.secret), c.hint) << c.secret;
}

TEST(Describe, GivesTheWordingOfEachStoreErrorKind) {
  struct Case {
    StoreError error;
    std::string text;
  };
  const Case cases[] = {
      {StoreError::platform_failure("boom"), "Platform secure storage failure: boom"},
      {StoreError::no_storage_access("locked"), "Couldn't access platform secure storage: locked"},
      {StoreError::no_entry(), "No matching entry found in secure storage"},
      {StoreError::bad_encoding(), "Data is not UTF-8 encoded"},
      {StoreError::too_long("service", 255), "Attribute 'service' is longer than platform limit of 255 chars"},
      {StoreError::invalid("user", "cannot be empty"), "Attribute user is invalid: cannot be empty"},
      {StoreError::ambiguous(2, "a, b"), "Entry is matched by 2 credentials: a, b"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.error), c.text);
}

}  // namespace
}  // namespace corvella::vault
