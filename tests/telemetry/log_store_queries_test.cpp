// The log store's reads: the newest-first window and the model and category filters.
#include "log_store_fixture.h"

namespace corvella {
namespace {

using namespace log_store_test;

struct PageCase {
  std::uint64_t offset, limit;
  std::size_t rows;
  const char* first;  // newest row of the page, or "" when empty
};

class Paging : public LogStore, public ::testing::WithParamInterface<PageCase> {};

TEST_P(Paging, NewestFirstWindow) {
  std::vector<TelemetryEvent> events;
  for (int i = 0; i < 120; ++i) events.push_back(make_event("e" + std::to_string(i)));
  append(events);
  const auto& c = GetParam();
  std::uint64_t total = 0;
  auto got = ids({c.offset, c.limit}, &total);
  EXPECT_EQ(total, 120u);
  ASSERT_EQ(got.size(), c.rows);
  if (c.rows) EXPECT_EQ(got.front(), c.first);
}

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
INSTANTIATE_TEST_SUITE_P(Pages, Paging,
                         ::testing::Values(PageCase{0, 10, 10, "e119"}, PageCase{100, 50, 20, "e19"},
                                           PageCase{200, 50, 0, ""}, PageCase{0, 0, 0, ""},
                                           PageCase{119, kMax, 1, "e0"}, PageCase{kMax, kMax, 0, ""},
                                           PageCase{kMax - 1, 2, 0, ""}));

struct FilterCase {
  const char* name;
  std::optional<std::string> model;
  std::optional<std::string> category;
  std::vector<std::string> ids;  // newest first
};

class Filtering : public LogStore, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(Filtering, ModelAndCategory) {
  append({make_event("t1", "grok"), make_event("i1", "grok", "injection_blocked"),
          make_event("p1", "claude", "port_blocked"), make_event("s1", "dream", "agent_signature"),
          make_event("t2", "claude"), make_event("u1", "\xCE\xA9mega", "port_blocked")});
  // An event whose strings are escaped in the file is read like any other.
  spit(log(),
       slurp(log()) +
           R"({"id":"x1","created_at":"c","session_id":"s","model":"gr\u006Fk","event_type":"port\u005fblocked",)"
           R"("tokens_consumed":0,"cost_usd":0,"rft_level":1,"wandb_mode":"LIVE"})" +
           "\n");
  const auto& c = GetParam();
  std::uint64_t total = 0;
  EXPECT_EQ(ids({0, 100, c.model, c.category}, &total), c.ids);
  EXPECT_EQ(total, c.ids.size());
}

INSTANTIATE_TEST_SUITE_P(
    Filters, Filtering,
    ::testing::Values(FilterCase{"none", std::nullopt, std::nullopt, {"x1", "u1", "t2", "s1", "p1", "i1", "t1"}},
                      FilterCase{"empty_model", "", std::nullopt, {"x1", "u1", "t2", "s1", "p1", "i1", "t1"}},
                      FilterCase{"model_upper", "CLA", std::nullopt, {"t2", "p1"}},
                      FilterCase{"model_unicode", "\xCF\x89MEG", std::nullopt, {"u1"}},  // ω matches Ω
                      FilterCase{"model_no_match", "zzz", std::nullopt, {}},
                      FilterCase{"tokens", std::nullopt, "tokens", {"t2", "t1"}},
                      FilterCase{"threats", std::nullopt, "threats", {"x1", "u1", "p1", "i1"}},
                      FilterCase{"signatures", std::nullopt, "signatures", {"s1"}},
                      FilterCase{"category_all", std::nullopt, "all", {"x1", "u1", "t2", "s1", "p1", "i1", "t1"}},
                      FilterCase{"category_case", std::nullopt, "THREATS", {"x1", "u1", "t2", "s1", "p1", "i1", "t1"}},
                      FilterCase{"threats_and_grok", "grok", "threats", {"x1", "i1"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvella
