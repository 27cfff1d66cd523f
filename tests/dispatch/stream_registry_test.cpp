// The registry of streams in flight and the stream ids it accepts.
#include <gtest/gtest.h>

#include <string>

#include "stream_registry.h"

namespace {

TEST(StreamRegistry, EntriesLiveExactlyAsLongAsTheirRequest) {
  corvella::StreamRegistry registry;
  EXPECT_FALSE(registry.cancel("a"));  // nothing in flight
  auto a = registry.open("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(registry.open("a"), nullptr);  // one request per id at a time
  auto b = registry.open("b");
  EXPECT_EQ(registry.in_flight(), 2u);
  EXPECT_TRUE(registry.cancel("a"));
  EXPECT_TRUE(a->cancelled());
  EXPECT_FALSE(b->cancelled());
  EXPECT_TRUE(registry.close("a", a));   // it was cancelled
  EXPECT_FALSE(registry.close("b", b));  // it ran to its end
  EXPECT_FALSE(registry.cancel("a"));    // after the end: nothing to cancel
  EXPECT_FALSE(registry.cancel("b"));
  EXPECT_EQ(registry.in_flight(), 0u);
  auto again = registry.open("a");  // the id is free again, and the new entry is not cancelled
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->cancelled());
}

TEST(StreamRegistry, StreamIdsAreShortPlainTokens) {
  const std::string max(64, 'a');
  struct Row {
    std::string id;
    bool ok;
  };
  const Row rows[] = {
      {"a", true},    {"Az09_-", true}, {max, true},    {"", false},       {max + "a", false},
      {"a b", false}, {"a.b", false},   {"a/b", false}, {"\u00e9", false}, {std::string("a\0b", 3), false},
      {"a:b", false}};
  for (const Row& row : rows) EXPECT_EQ(corvella::valid_stream_id(row.id), row.ok) << row.id;
}

}  // namespace
