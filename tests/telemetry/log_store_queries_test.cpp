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
  if (c.rows) {
    EXPECT_EQ(got.front(), c.first);
  }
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
    [](const auto& test) { return std::string(test.param.name); });

// A log edited by hand can hold fields far longer than an append accepts. A page for
// display carries each of them cut to the bound, the id whole and no metadata; the log
// and every other read keep them whole.
TEST_F(LogStore, DisplayPagesCutLongFieldsAndLeaveTheLogWhole) {
  struct Field {
    const char* name;
    std::string TelemetryEvent::*member;
  };
  const Field fields[] = {{"created_at", &TelemetryEvent::created_at},
                          {"session_id", &TelemetryEvent::session_id},
                          {"model", &TelemetryEvent::model},
                          {"event_type", &TelemetryEvent::event_type},
                          {"wandb_mode", &TelemetryEvent::wandb_mode}};
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const std::string ellipsis = "\xE2\x80\xA6";
  // value written, value a display page shows
  const std::pair<std::string, std::string> cases[] = {
      {std::string(kMaxFieldBytes, 'v'), std::string(kMaxFieldBytes, 'v')},
      {std::string(kMaxFieldBytes + 1, 'v'), std::string(kMaxFieldBytes, 'v') + ellipsis},
      {std::string(5'000'000, 'v'), std::string(kMaxFieldBytes, 'v') + ellipsis},
      // 1022 bytes and a euro sign across the bound: the sign goes whole.
      {std::string(kMaxFieldBytes - 2, 'v') + euro + "tail", std::string(kMaxFieldBytes - 2, 'v') + ellipsis},
  };
  fs::create_directories(folder());
  for (const auto& field : fields) {
    for (const auto& [written, shown] : cases) {
      SCOPED_TRACE(std::string(field.name) + " of " + std::to_string(written.size()) + " bytes");
      auto huge = make_event(std::string(2000, 'i'));
      huge.*field.member = written;
      huge.metadata = nlohmann::json{{"blob", std::string(100, 'b')}};
      // Written by hand: an append refuses such fields.
      spit(log(), event_text(make_event("older")) + "\n" + event_text(huge) + "\n");
      const std::string file = slurp(log());

      TelemetryQuery query{.offset = 0, .limit = 50};
      query.for_display = true;
      auto page = read_telemetry(data(), query);
      ASSERT_TRUE(page) << page.error();
      ASSERT_EQ(page->rows.size(), 2u);
      const TelemetryEvent& row = page->rows[0];
      EXPECT_EQ(row.*field.member, shown);
      EXPECT_EQ(page->cut, written != shown);
      EXPECT_EQ(row.id, huge.id);  // the id names the event to delete: never cut
      EXPECT_FALSE(row.metadata);
      EXPECT_EQ(event_text(page->rows[1]), event_text(make_event("older")));
      EXPECT_EQ(slurp(log()), file);

      auto whole = read_telemetry(data(), TelemetryQuery{.offset = 0, .limit = 50});
      ASSERT_TRUE(whole) << whole.error();
      EXPECT_EQ(event_text(whole->rows[0]), event_text(huge));
      EXPECT_FALSE(whole->cut);
    }
  }
}

// The filters still judge the whole field; only the rows of the page are cut.
TEST_F(LogStore, DisplayPagesFilterOnTheWholeField) {
  auto huge = make_event("huge", std::string(5'000, 'm') + "Claude");
  fs::create_directories(folder());
  spit(log(), event_text(make_event("a", "grok")) + "\n" + event_text(huge) + "\n");
  TelemetryQuery query{.offset = 0, .limit = 50, .model_filter = "mclaude"};
  query.for_display = true;
  auto page = read_telemetry(data(), query);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->total, 1u);
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].model, std::string(kMaxFieldBytes, 'm') + "\xE2\x80\xA6");
  EXPECT_TRUE(page->cut);
  query.offset = 1;  // the cut row outside the page: nothing on the page was cut
  page = read_telemetry(data(), query);
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(page->rows.empty());
  EXPECT_FALSE(page->cut);
}

}  // namespace
}  // namespace corvella
