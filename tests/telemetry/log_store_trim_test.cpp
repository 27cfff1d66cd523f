// The log store's trim on real files: both sides of both bounds, damaged lines, and the
// quick line check it judges lines by.
#include "log_store_fixture.h"

namespace corvella {
namespace {

using namespace log_store_test;

// Builds a log of `count` events, each line padded to about `line_bytes` (0: as
// short as an event gets).
void fill(const fs::path& log, std::size_t count, std::size_t line_bytes) {
  fs::create_directories(log.parent_path());
  std::vector<TelemetryEvent> events;
  events.reserve(count);
  const std::size_t pad = line_bytes > 200 ? line_bytes - 200 : 0;
  for (std::size_t i = 0; i < count; ++i) {
    events.push_back(make_event("e" + std::to_string(i)));
    if (line_bytes == 0) events.back().created_at = events.back().session_id = "";
    if (pad) events.back().metadata = nlohmann::json{{"p", std::string(pad, 'x')}};
  }
  ASSERT_TRUE(write_all(log, events));
}

TEST_F(LogStore, TrimKeepsNewestWhenBothBoundsAreExceeded) {
  fill(log(), kKeptEvents + 1, 230);
  ASSERT_GT(fs::file_size(log()), kTrimAboveBytes);
  append({make_event("new")});
  std::uint64_t total = 0;
  auto newest = ids({0, 1}, &total);
  EXPECT_EQ(total, kKeptEvents);
  EXPECT_EQ(newest, (std::vector<std::string>{"new"}));
  EXPECT_EQ(ids({kKeptEvents - 1, 1}), (std::vector<std::string>{"e2"}));
}

TEST_F(LogStore, NoTrimWhenOnlyOneBoundIsExceeded) {
  // Large but few events.
  fill(log(), 100, 110'000);
  ASSERT_GT(fs::file_size(log()), kTrimAboveBytes);
  append({make_event("new")});
  std::uint64_t total = 0;
  ids({0, 1}, &total);
  EXPECT_EQ(total, 101u);

  // Many but small events.
  fill(log(), kKeptEvents + 5000, 0);
  ASSERT_LE(fs::file_size(log()), kTrimAboveBytes - 1000);
  append({make_event("new")});
  ids({0, 1}, &total);
  EXPECT_EQ(total, kKeptEvents + 5001);
}

TEST_F(LogStore, LargeLogIsJudgedByItsReadableEvents) {
  // More lines than the log keeps, but damaged ones among them: nothing is trimmed,
  // so the damaged lines stay.
  fill(log(), kKeptEvents - 5, 230);
  ASSERT_GT(fs::file_size(log()), kTrimAboveBytes);
  spit(log(), slurp(log()) + std::string(10, '\n') + "{\"id\":\"damaged\"}\n");
  append({make_event("new")});
  std::uint64_t total = 0;
  ids({0, 1}, &total);
  EXPECT_EQ(total, kKeptEvents - 4);
  EXPECT_NE(slurp(log()).find("damaged"), std::string::npos);

  // Above the size bound with few lines, a log that is not text still fails the
  // append after its line is written.
  fill(log(), 100, 110'000);
  spit(log(), slurp(log()) + "\xC3\x28\n");
  auto done = append_telemetry(data(), {make_event("last")});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Could not read log: the file is not valid UTF-8");
  EXPECT_NE(slurp(log()).find("\"last\""), std::string::npos);
}

// Lines of events whose sizes add up to exactly `bytes`: `count` events, the first
// padded to make up the difference.
std::string lines_of_size(std::size_t count, std::size_t bytes, const std::string& prefix = "e") {
  std::vector<std::string> lines;
  std::size_t total = 0;
  auto event = [&](std::size_t i) {
    auto e = make_event(prefix + std::to_string(i));
    e.created_at = e.session_id = "";
    return e;
  };
  for (std::size_t i = 0; i < count; ++i) {
    lines.push_back(event_text(event(i)) + "\n");
    total += lines.back().size();
  }
  auto first = event(0);
  first.metadata = nlohmann::json{{"p", ""}};
  const std::size_t padded = event_text(first).size() + 1;
  EXPECT_LE(total - lines[0].size() + padded, bytes);
  first.metadata = nlohmann::json{{"p", std::string(bytes - (total - lines[0].size() + padded), 'x')}};
  lines[0] = event_text(first) + "\n";
  std::string text;
  text.reserve(bytes);
  for (const auto& l : lines) text += l;
  EXPECT_EQ(text.size(), bytes);
  return text;
}

std::size_t count_lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

struct TrimCase {
  const char* name;
  std::size_t events_after;  // readable events once the new one is appended
  std::size_t bytes_after;   // size of the log once the new one is appended
  bool trims;
};

class TrimBounds : public LogStore, public ::testing::WithParamInterface<TrimCase> {};

// Both sides of both bounds: the size (exactly 10 000 000 bytes is not above it) and
// the count (exactly 50 000 readable events is not above it).
TEST_P(TrimBounds, TrimsOnlyAboveBothBounds) {
  const auto& c = GetParam();
  fs::create_directories(folder());
  const std::string appended = event_text(make_event("new")) + "\n";
  spit(log(), lines_of_size(c.events_after - 1, c.bytes_after - appended.size()));
  append({make_event("new")});
  const std::string text = slurp(log());
  if (!c.trims) {
    EXPECT_EQ(text.size(), c.bytes_after);
    EXPECT_EQ(count_lines(text), c.events_after);
    return;
  }
  // Exactly the newest 50 000 are left, the oldest dropped, the rest as they were.
  EXPECT_EQ(count_lines(text), kKeptEvents);
  std::uint64_t total = 0;
  EXPECT_EQ(ids({0, 1}, &total), (std::vector<std::string>{"new"}));
  EXPECT_EQ(total, kKeptEvents);
  const std::size_t dropped = c.events_after - kKeptEvents;
  EXPECT_EQ(ids({kKeptEvents - 1, 1}), (std::vector<std::string>{"e" + std::to_string(dropped)}));
}

INSTANTIATE_TEST_SUITE_P(Bounds, TrimBounds,
                         ::testing::Values(TrimCase{"size_at_bound", kKeptEvents + 1, kTrimAboveBytes, false},
                                           TrimCase{"size_one_above", kKeptEvents + 1, kTrimAboveBytes + 1, true},
                                           TrimCase{"count_at_bound", kKeptEvents, kTrimAboveBytes + 5000, false},
                                           TrimCase{"count_one_above", kKeptEvents + 1, kTrimAboveBytes + 5000, true},
                                           TrimCase{"count_far_above", kKeptEvents + 7, kTrimAboveBytes + 5000, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// Exactly 50 000 readable events after the append, among more lines than that (blank
// and damaged ones) and above the size bound: not above the count, so the log is left
// byte for byte as it is, damaged lines included.
TEST_F(LogStore, ExactlyTheKeptNumberOfReadableEventsAmongMoreLinesIsLeftAsItIs) {
  fs::create_directories(folder());
  const std::string appended = event_text(make_event("new")) + "\n";
  const std::string damaged = "{\"id\":\"damaged\"}\n\n   \n";
  const std::string before =
      lines_of_size(kKeptEvents - 1, kTrimAboveBytes + 5000 - appended.size() - damaged.size()) + damaged;
  spit(log(), before);
  append({make_event("new")});
  const std::string after = slurp(log());
  EXPECT_EQ(after.size(), kTrimAboveBytes + 5000);
  EXPECT_TRUE(after == before + appended) << "the log was rewritten";
  std::uint64_t total = 0;
  ids({0, 1}, &total);
  EXPECT_EQ(total, kKeptEvents);
}

TEST_F(LogStore, TrimDropsDamagedLinesInBothPartsAndKeepsTheRestAsWritten) {
  fs::create_directories(folder());
  std::vector<std::string> good;
  for (std::size_t i = 0; i < kKeptEvents + 2; ++i) {
    auto e = make_event("e" + std::to_string(i));
    e.metadata = nlohmann::json{{"p", std::string(150, 'x')}, {"\xC3\xA9t\xC3\xA9", 0.1 * static_cast<double>(i)}};
    good.push_back(event_text(e));
  }
  // An edited but readable line: extra member, other order, spaces, a carriage return.
  const std::string edited =
      R"({ "model":"dream", "id":"edited","created_at":"c","session_id":"s","event_type":"token_tick",)"
      R"("tokens_consumed":1,"cost_usd":0,"rft_level":1,"wandb_mode":"LOCAL","extra":[1,{"z":null}] })";
  std::string text;
  for (std::size_t i = 0; i < good.size(); ++i) {
    text += good[i] + "\n";
    if (i == 0) text += "{\"id\":\"damaged-dropped\"}\n\n";                // in the dropped part
    if (i == good.size() - 10) text += "{\"id\":\"damaged-kept\"\n   \n";  // in the kept part
    if (i == good.size() - 5) text += edited + "\r\n";
  }
  spit(log(), text);
  append({make_event("new")});
  // Readable: e0 … e50001, edited, new (50 004); kept: the newest 50 000.
  std::string expected;
  for (std::size_t i = 4; i < good.size(); ++i) {
    expected += good[i] + "\n";
    if (i == good.size() - 5) expected += edited + "\n";
  }
  expected += event_text(make_event("new")) + "\n";
  EXPECT_TRUE(slurp(log()) == expected) << "the trimmed log differs from the newest lines as written";
  std::uint64_t total = 0;
  ids({0, 1}, &total);
  EXPECT_EQ(total, kKeptEvents);
}

TEST_F(LogStore, LinesThisProgramWritesAreWrittenAgainUnchanged) {
  std::vector<TelemetryEvent> events = {make_event("plain")};
  auto add = [&](nlohmann::json metadata, const std::string& model = "grok") {
    events.push_back(make_event("m" + std::to_string(events.size()), model));
    events.back().metadata = std::move(metadata);
  };
  add({{"input_rate_per_token", 0.000003}, {"running_total_cost_usd", 0.1 + 0.2}, {"channel_active", true}});
  add({{"z", 1}, {"a", {{"y", -0.0}, {"b", nullptr}}}, {"m", {1, 2.5, "x", false}}});
  add({{"big", 1e300}, {"small", 5e-324}, {"int", 18446744073709551615ull}, {"neg", -9223372036854775807ll}});
  add({{"quote", "say \"hi\"\\ \n\t\x01"}, {"unicode", "\xCE\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8"}}, "cl\"aude");
  add(nlohmann::json::array({1, "two", nlohmann::json::object()}));
  add("just text");
  events.push_back(make_event("tokens"));
  events.back().tokens_consumed = 1234567.0;
  events.back().cost_usd = 0.1 + 0.7;
  EventLineCheck check;
  for (const auto& e : events) {
    const std::string line = event_text(e);
    auto read = event_from_line(line);
    ASSERT_TRUE(read) << line;
    EXPECT_EQ(event_text(*read), line);
    const std::string padded = line + std::string(EventLineCheck::kPadding, '\0');
    EXPECT_TRUE(check.readable(std::string_view(padded.data(), line.size()), EventLineCheck::kPadding)) << line;
  }
}

// The quick check of the trim gives the full reader's verdict on every line.
TEST(EventLineCheck, AgreesWithTheFullReader) {
  const std::string base =
      R"("id":"a","created_at":"c","session_id":"s","model":"grok","event_type":"t","tokens_consumed":1.5,)"
      R"("cost_usd":0,"rft_level":2,"wandb_mode":"LOCAL")";
  const std::vector<std::string> lines = {
      "{" + base + "}",
      "{" + base + R"(,"metadata":null})",
      "{" + base + R"(,"metadata":{"a":[1,2,{"b":true}]}})",
      "{" + base + R"(,"extra":[1,2)",
      "{" + base + "} x",
      "{" + base + "}{}",
      "  {" + base + "}  ",
      "{" + base + R"(,"rft_level":-0})",
      "{" + base + R"(,"rft_level":4294967295})",
      "{" + base + R"(,"rft_level":4294967296})",
      "{" + base + R"(,"rft_level":2.0})",
      "{" + base + R"(,"tokens_consumed":1e400})",
      "{" + base + R"(,"tokens_consumed":"1"})",
      "{" + base + R"(,"tokens_consumed":123456789012345678901234567890})",
      "{" + base + R"(,"metadata":{"x":1e400}})",
      "{" + base + R"(,"metadata":{"x":01}})",
      "{" + base + R"(,"metadata":{"x":tru}})",
      "{" + base + R"(,"metadata":{"x":nul}})",
      "{" + base + R"(,"metadata":[1,]})",
      "{" + base + R"(,"id":7})",
      "{" + base + R"(,"id":"again"})",
      "{" + base + R"(,"model":"gr\u006fk"})",
      "{" + base + R"(,"model":"\ud800"})",
      "{" + base + ",\"model\":\"tab\there\"}",
      "{" + base + R"(,"metadata":)" + std::string(600, '[') + std::string(600, ']') + "}",
      "{" + base + R"(,"metadata":)" + std::string(100, '[') + std::string(100, ']') + "}",
      R"({"id":"a","created_at":"c","session_id":"s","model":"grok"})",
      "[" + base + "]",
      "\"text\"",
      "",
      "\xEF\xBB\xBF{" + base + "}",
  };
  EventLineCheck check;
  for (const auto& line : lines) {
    const std::string padded = line + std::string(EventLineCheck::kPadding, '\0');
    EXPECT_EQ(check.readable(std::string_view(padded.data(), line.size()), EventLineCheck::kPadding),
              event_from_line(line).has_value())
        << line.substr(0, 200);
  }
}

}  // namespace
}  // namespace corvella
