// The event record: which inputs are records (as a command argument and as a log
// line, which must agree), and how a record is written.
#include "telemetry_event.h"

#include <gtest/gtest.h>

#include <string>

namespace corvella {
namespace {

using nlohmann::json;

const std::string kBase =
    R"("id":"evt_1","created_at":"2026-01-01T00:00:00Z","session_id":"sess_1","model":"grok",)"
    R"("event_type":"token_tick","tokens_consumed":42,"cost_usd":0.25,"rft_level":3,"wandb_mode":"LOCAL")";

std::string with(const std::string& members) { return "{" + kBase + (members.empty() ? "" : "," + members) + "}"; }

std::string without(const std::string& field) {
  json j = json::parse("{" + kBase + "}");
  j.erase(field);
  return j.dump();
}

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct Case {
  const char* name;
  std::string text;
  bool readable;
};

class Reading : public ::testing::TestWithParam<Case> {};

TEST_P(Reading, ArgumentAndLineAgree) {
  const Case& c = GetParam();
  auto as_line = event_from_line(c.text);
  auto as_check = event_from_line(c.text, MetadataReading::Check);
  EXPECT_EQ(as_line.has_value(), c.readable);
  EXPECT_EQ(as_check.has_value(), c.readable);
  auto doc = json::parse(c.text, nullptr, false);
  if (!doc.is_discarded()) {
    auto as_arg = event_from_json(doc);
    EXPECT_EQ(as_arg.ok(), c.readable) << (as_arg ? "" : as_arg.error());
    if (as_arg && as_line) {
      EXPECT_EQ(event_text(*as_arg), event_text(*as_line));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Events, Reading,
    ::testing::Values(Case{"complete", with(""), true},
                      Case{"extra_fields_ignored", with(R"("extra":{"deep":[1,2]},"x":null)"), true},
                      Case{"metadata_null_is_absent", with(R"("metadata":null)"), true},
                      Case{"metadata_scalar", with(R"("metadata":"text")"), true},
                      Case{"missing_id", without("id"), false},
                      Case{"missing_wandb_mode", without("wandb_mode"), false},
                      Case{"missing_rft_level", without("rft_level"), false},
                      Case{"model_not_string", with(R"("model":7)"), false},
                      Case{"id_null", with(R"("id":null)"), false},
                      Case{"tokens_as_string", with(R"("tokens_consumed":"42")"), false},
                      Case{"cost_negative_is_fine", with(R"("cost_usd":-1.5)"), true},
                      Case{"rft_fraction", with(R"("rft_level":1.5)"), false},
                      Case{"rft_integral_float", with(R"("rft_level":2.0)"), false},
                      Case{"rft_negative", with(R"("rft_level":-1)"), false},
                      Case{"rft_u32_max", with(R"("rft_level":4294967295)"), true},
                      Case{"rft_above_u32", with(R"("rft_level":4294967296)"), false},
                      Case{"last_duplicate_wins_bad", with(R"("model":"x","model":5)"), false},
                      Case{"last_duplicate_wins_good", "{\"model\":5," + kBase + "}", true},
                      Case{"metadata_512_levels", with("\"metadata\":" + nested(512)), true},
                      Case{"metadata_513_levels", with("\"metadata\":" + nested(513)), false},
                      Case{"metadata_10000_levels", with("\"metadata\":" + nested(10000)), false},
                      Case{"deep_unknown_field_ignored", with("\"other\":" + nested(10000)), true},
                      Case{"array_root", "[" + with("") + "]", false}, Case{"not_json", "{\"id\":", false},
                      Case{"trailing_garbage", with("") + "x", false}, Case{"blank", "   ", false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(EventWriting, FieldOrderFloatsAndMetadata) {
  auto event = event_from_json(json::parse(with(R"("metadata":{"b":1,"a":{"z":2.0,"B":[3]},"é":"ç"},"extra":1)")));
  ASSERT_TRUE(event);
  EXPECT_EQ(event_text(*event),
            R"({"id":"evt_1","created_at":"2026-01-01T00:00:00Z","session_id":"sess_1","model":"grok",)"
            R"("event_type":"token_tick","tokens_consumed":42.0,"cost_usd":0.25,"rft_level":3,"wandb_mode":"LOCAL",)"
            R"("metadata":{"a":{"B":[3],"z":2.0},"b":1,"é":"ç"}})");

  auto zero = event_from_json(json::parse(with(R"("tokens_consumed":0,"cost_usd":1e-7,"metadata":null)")));
  ASSERT_TRUE(zero);
  const std::string text = event_text(*zero);
  EXPECT_NE(text.find(R"("tokens_consumed":0.0,"cost_usd":1e-7,)"), std::string::npos) << text;
  EXPECT_EQ(text.find("metadata"), std::string::npos);
}

TEST(EventWriting, ReadsBackWhatItWrites) {
  auto event = event_from_json(json::parse(with(R"("tokens_consumed":0.1,"cost_usd":123456789.125)")));
  ASSERT_TRUE(event);
  auto back = event_from_line(event_text(*event));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tokens_consumed, 0.1);
  EXPECT_EQ(back->cost_usd, 123456789.125);
  EXPECT_EQ(event_text(*back), event_text(*event));
}

TEST(EventWriting, SortedFormForCollectors) {
  auto event = event_from_json(json::parse(with(R"("metadata":{"port":25})")));
  ASSERT_TRUE(event);
  EXPECT_EQ(to_sorted_json(*event).dump(),
            R"({"cost_usd":0.25,"created_at":"2026-01-01T00:00:00Z","event_type":"token_tick","id":"evt_1",)"
            R"("metadata":{"port":25},"model":"grok","rft_level":3,"session_id":"sess_1","tokens_consumed":42.0,)"
            R"("wandb_mode":"LOCAL"})");
}

TEST(EventWriting, PageHasRowsThenTotal) {
  TelemetryPage page;
  page.total = 7;
  EXPECT_EQ(to_ordered_json(page).dump(), R"({"rows":[],"total":7})");
}

TEST(EventReading, FailureNamesTheField) {
  EXPECT_EQ(event_from_json(json::parse(without("session_id"))).error(), "missing field `session_id`");
  EXPECT_EQ(event_from_json(json::parse(with(R"("rft_level":-1)"))).error(),
            "field `rft_level` must be an unsigned 32-bit integer");
  EXPECT_EQ(event_from_json(json::array()).error(), "not an object");
}

}  // namespace
}  // namespace corvella
