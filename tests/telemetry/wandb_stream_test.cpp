// W&B streaming against a loopback fake of the viewer and trace services.
#include "wandb_stream.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "fake_credential_store.h"
#include "loopback.h"
#include "telemetry_test_util.h"

namespace corvella {
namespace {

using nlohmann::json;
using test::make_event;
using namespace std::chrono_literals;

using test::FakeKeys;

struct Seen {
  std::string path, authorization, body, content_type;
};

// The viewer and trace services on one loopback server.
class FakeWandb {
 public:
  int viewer_status = 200;
  std::string viewer_body = R"({"entity":"alice","username":"al"})";
  int start_status = 200;
  int end_status = 200;
  test::Gate* hold_viewer = nullptr;
  // Answers that go on for 1 GiB: the viewer's after `viewer_body`, the trace service's
  // whatever its status.
  bool viewer_endless = false;
  bool trace_endless = false;

  FakeWandb() {
    auto record = [this](const httplib::Request& req) {
      std::lock_guard lock(mutex_);
      seen_.push_back(
          {req.path, req.get_header_value("Authorization"), req.body, req.get_header_value("Content-Type")});
    };
    server_.routes().Get("/api/v1/users/me", [=, this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      if (hold_viewer) hold_viewer->wait();
      res.status = viewer_status;
      if (viewer_endless)
        endless(res, viewer_body);
      else
        res.set_content(viewer_body, "application/json");
    });
    server_.routes().Post("/call/start", [=, this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = start_status;
      if (trace_endless) endless(res, "");
    });
    server_.routes().Post("/call/end", [=, this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = end_status;
      if (trace_endless) endless(res, "");
    });
    server_.start();
  }

  WandbSettings settings() const { return {server_.url(""), server_.url("")}; }
  static void endless(httplib::Response& res, std::string start) {
    static const std::string chunk(1 << 20, ' ');
    res.set_content_provider(std::size_t{1} << 30, "application/json",
                             [start](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0 && !start.empty()) return sink.write(start.data(), start.size());
                               return sink.write(chunk.data(), chunk.size());
                             });
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  const Seen* find(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (const auto& s : seen_)
      if (s.path == path) return &s;
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
  test::LoopbackServer server_;
};

// 2026-12-15T10:00:05.123Z
const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797328805123));

WandbOptions fixed_clock(std::chrono::system_clock::time_point now = kNow) {
  WandbOptions options;
  options.now = [now] { return now; };
  return options;
}

TelemetryEvent usage(const std::string& model, double tokens, double cost, std::uint32_t level = 1) {
  auto e = make_event("evt_" + model, model, "token_tick", tokens);
  e.cost_usd = cost;
  e.rft_level = level;
  return e;
}

class WandbStream : public ::testing::Test {
 protected:
  WandbStream() { keys.keys["wandb"] = "wandb-key-123"; }
  ~WandbStream() override { gate.open(); }  // before the fake stops: a held request ends
  Expected<std::string> stream(const std::vector<TelemetryEvent>& events, const std::string& session = "sess_1",
                               WandbOptions options = fixed_clock()) {
    return stream_to_wandb(events, session, keys, fake.settings(), options);
  }
  FakeKeys keys;
  test::Gate gate;
  FakeWandb fake;
};

TEST_F(WandbStream, OneBatchIsOneStartedAndEndedCall) {
  auto result = stream({usage("grok", 100, 0.25), usage("grok", 100, 0.25), usage("claude", 50, 0.5)});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "alice/corvella-toolbar");

  auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/api/v1/users/me");
  EXPECT_EQ(seen[1].path, "/call/start");
  EXPECT_EQ(seen[2].path, "/call/end");
  for (const auto& s : seen) EXPECT_EQ(s.authorization, "Basic d2FuZGIta2V5LTEyMzo=");
  EXPECT_EQ(seen[1].content_type, "application/json");

  const std::string breakdown = R"({"claude":{"cost_usd":0.5,"tokens":50.0},"grok":{"cost_usd":0.5,"tokens":200.0}})";
  EXPECT_EQ(seen[1].body,
            R"({"start":{"id":"sess_1_1797328805123","inputs":{"event_count":3,"model_breakdown":)" + breakdown +
                R"(,"models_active":["grok","claude"],"rft_level":1,"session_id":"sess_1","validation_passes":0},)"
                R"("op_name":"corvella:session_batch","project_id":"alice/corvella-toolbar",)"
                R"("started_at":"2026-12-15T10:00:00Z"}})");
  EXPECT_EQ(seen[2].body,
            R"({"end":{"ended_at":"2026-12-15T10:00:05Z","id":"sess_1_1797328805123","output":{"model_breakdown":)" +
                breakdown +
                R"(,"rft_level":1,"total_cost_usd":1.0,"total_tokens":250.0,"validation_passes":0},)"
                R"("summary":{"usage":{"total_tokens":250.0},"weave":{"status":"success"}}}})");
}

TEST_F(WandbStream, EmptyBatchReadsNoKeyAndSendsNothing) {
  keys.keys.clear();
  EXPECT_EQ(*stream({}), "nothing to send");
  EXPECT_EQ(keys.reads, 0);
  EXPECT_TRUE(fake.seen().empty());
}

TEST_F(WandbStream, MissingKeySendsNothing) {
  keys.keys.clear();
  auto result = stream({usage("grok", 1, 1), usage("grok", 1, 1), usage("dream", 1, 1)});
  EXPECT_EQ(result.error(), "No W&B key in your vault \u2014 add one in Profile to stream LIVE.");
  EXPECT_TRUE(fake.seen().empty());
}

struct EntityCase {
  const char* name;
  std::string body;
  std::string project;
};

class Entity : public WandbStream, public ::testing::WithParamInterface<EntityCase> {};

TEST_P(Entity, ProjectOfTheViewer) {
  fake.viewer_body = GetParam().body;
  auto result = stream({usage("grok", 1, 1)});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, GetParam().project);
  ASSERT_NE(fake.find("/call/start"), nullptr);
  EXPECT_EQ(json::parse(fake.find("/call/start")->body)["start"]["project_id"], GetParam().project);
}

INSTANTIATE_TEST_SUITE_P(
    Viewers, Entity,
    ::testing::Values(
        EntityCase{"entity_null_username", R"({"entity":null,"username":"alice"})", "alice/corvella-toolbar"},
        EntityCase{"name_only", R"({"name":"team"})", "team/corvella-toolbar"},
        EntityCase{"entity_not_string", R"({"entity":{"x":"y"},"name":"n"})", "n/corvella-toolbar"},
        EntityCase{"nested_entity_ignored", R"({"user":{"entity":"deep"}})", "unknown/corvella-toolbar"},
        EntityCase{"last_duplicate_counts", R"({"entity":"a","entity":7,"name":"n"})", "n/corvella-toolbar"},
        EntityCase{"empty_object", "{}", "unknown/corvella-toolbar"},
        EntityCase{"list", R"(["alice"])", "unknown/corvella-toolbar"},
        EntityCase{"number", "42", "unknown/corvella-toolbar"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(WandbStream, ViewerFailures) {
  fake.viewer_status = 401;
  EXPECT_EQ(stream({usage("grok", 1, 1)}).error(), "W&B rejected the key (401)");
  EXPECT_EQ(fake.find("/call/start"), nullptr);

  fake.viewer_status = 200;
  fake.viewer_body = "<html>";
  auto not_json = stream({usage("grok", 1, 1)});
  ASSERT_FALSE(not_json);
  EXPECT_NE(not_json.error().find("syntax error"), std::string::npos) << not_json.error();
  EXPECT_EQ(fake.find("/call/start"), nullptr);

  WandbSettings nowhere{"http://127.0.0.1:" + std::to_string(test::closed_port()), fake.settings().trace_base_url};
  auto unreachable = stream_to_wandb({usage("grok", 1, 1)}, "s", keys, nowhere, fixed_clock());
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().rfind("Could not reach W&B: ", 0), 0u) << unreachable.error();
}

// The viewer's answer is read up to 16 KiB and judged by what it says there; the trace
// service's answers are not read at all. None of them fails by its length.
TEST_F(WandbStream, LongAnswersAreReadOnlyAsFarAsNeeded) {
  const std::size_t kRead = 16 * 1024;
  // "entity" closes its value `at` bytes into the answer, and the answer ends one byte later.
  auto late_entity = [](std::size_t at) {
    const std::string head = R"({"pad":")", tail = R"(","entity":"late"})";
    return head + std::string(at - head.size() - tail.size() + 1, 'p') + tail;
  };
  struct Case {
    const char* name;
    std::string body;
    bool endless;
    std::string project;  // empty: the call fails
  };
  const Case cases[] = {
      {"answer of exactly 16 KiB", late_entity(kRead - 1), false, "late/corvella-toolbar"},
      {"entity ends at the last byte read", late_entity(kRead), false, "late/corvella-toolbar"},
      {"entity ends one byte past it", late_entity(kRead + 1), false, "unknown/corvella-toolbar"},
      {"1 GiB after the names", R"({"entity":"alice","pad":")", true, "alice/corvella-toolbar"},
      {"1 GiB of white space after the whole answer", R"({"username":"al"})", true, "al/corvella-toolbar"},
      {"not JSON within what is read", R"({"entity":"alice",x)", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.viewer_body = c.body;
    fake.viewer_endless = c.endless;
    const auto started = std::chrono::steady_clock::now();
    auto result = stream({usage("grok", 1, 1)});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    if (c.project.empty()) {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().find("syntax error"), std::string::npos) << result.error();
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.project);
    }
  }

  fake.viewer_body = R"({"entity":"alice"})";
  fake.viewer_endless = false;
  fake.trace_endless = true;
  for (int end_status : {200, 500}) {
    fake.end_status = end_status;
    auto result = stream({usage("grok", 1, 1)});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "alice/corvella-toolbar");
  }
  fake.start_status = 403;
  EXPECT_EQ(stream({usage("grok", 1, 1)}).error(), "W&B trace start rejected (403)");
}

TEST_F(WandbStream, ViewerTimeLimit) {
  fake.hold_viewer = &gate;
  WandbOptions options = fixed_clock();
  options.limits.total = 300ms;
  auto result = stream({usage("grok", 1, 1)}, "s", options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Could not reach W&B: Operation timed out", 0), 0u) << result.error();
}

TEST_F(WandbStream, StartFailuresAndIgnoredEnd) {
  fake.start_status = 403;
  EXPECT_EQ(stream({usage("grok", 1, 1)}).error(), "W&B trace start rejected (403)");
  EXPECT_EQ(fake.find("/call/end"), nullptr);

  fake.start_status = 200;
  fake.end_status = 500;
  EXPECT_EQ(*stream({usage("grok", 1, 1)}), "alice/corvella-toolbar");
  EXPECT_NE(fake.find("/call/end"), nullptr);

  WandbSettings no_trace{fake.settings().api_base_url, "http://127.0.0.1:" + std::to_string(test::closed_port())};
  auto result = stream_to_wandb({usage("grok", 1, 1)}, "s", keys, no_trace, fixed_clock());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("W&B trace start failed: ", 0), 0u) << result.error();
}

TEST_F(WandbStream, RoundedTotalKeepsUnroundedBreakdown) {
  ASSERT_TRUE(stream({usage("grok", 1, 0.123456789)}));
  auto end = json::parse(fake.find("/call/end")->body)["end"]["output"];
  EXPECT_EQ(end["total_cost_usd"].get<double>(), 0.12345679);
  EXPECT_EQ(end["model_breakdown"]["grok"]["cost_usd"].get<double>(), 0.123456789);
}

// Floats in the bodies in their shortest form, on both sides of the exponent switch.
TEST_F(WandbStream, FloatsInTheBodiesAreWrittenShortest) {
  ASSERT_TRUE(stream({usage("grok", 1e21, 1e-7), usage("claude", 123.0, 0.1)}));
  const std::string end = fake.find("/call/end")->body;
  for (const char* text : {R"("grok":{"cost_usd":1e-7,"tokens":1e21})", R"("claude":{"cost_usd":0.1,"tokens":123.0})",
                           R"("total_cost_usd":0.1000001,)", R"("total_tokens":1e21,)"})
    EXPECT_NE(end.find(text), std::string::npos) << text << " in " << end;
  EXPECT_NE(fake.find("/call/start")->body.find(R"("grok":{"cost_usd":1e-7,"tokens":1e21})"), std::string::npos);
}

class ReviewLevel : public WandbStream, public ::testing::WithParamInterface<std::pair<std::uint32_t, int>> {};

TEST_P(ReviewLevel, FirstEventDecidesValidationPasses) {
  auto [level, passes] = GetParam();
  ASSERT_TRUE(stream({usage("grok", 1, 1, level), usage("grok", 1, 1, 4)}));
  auto inputs = json::parse(fake.find("/call/start")->body)["start"]["inputs"];
  EXPECT_EQ(inputs["rft_level"], level);
  EXPECT_EQ(inputs["validation_passes"], passes);
}

INSTANTIATE_TEST_SUITE_P(Levels, ReviewLevel,
                         ::testing::Values(std::pair{0u, 0}, std::pair{1u, 0}, std::pair{2u, 0}, std::pair{3u, 1},
                                           std::pair{5u, 3}),
                         [](const auto& test) { return "level_" + std::to_string(test.param.first); });

TEST_F(WandbStream, SessionIdIsCleanedOnlyInTheCallId) {
  const std::string session = "a b/\xC3\xA7";
  ASSERT_TRUE(stream({usage("grok", 1, 1)}, session));
  auto start = json::parse(fake.find("/call/start")->body)["start"];
  EXPECT_EQ(start["id"], "a_b___1797328805123");
  EXPECT_EQ(start["inputs"]["session_id"], session);
  EXPECT_EQ(clean_session_id("sess_1765792800000_k3x9"), "sess_1765792800000_k3x9");
  EXPECT_EQ(clean_session_id("\xF0\x9F\x98\x80-x"), "_-x");
}

TEST_F(WandbStream, ClockBefore1970GivesTheEpoch) {
  const auto before = std::chrono::system_clock::time_point(-std::chrono::hours(24 * 400));
  ASSERT_TRUE(stream({usage("grok", 1, 1)}, "s", fixed_clock(before)));
  EXPECT_EQ(json::parse(fake.find("/call/start")->body)["start"]["started_at"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(json::parse(fake.find("/call/end")->body)["end"]["ended_at"], "1970-01-01T00:00:00Z");
}

TEST(WandbText, TimesAndAuthorization) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  const auto at = [](long long s) { return system_clock::time_point(seconds(s)); };
  EXPECT_EQ(iso_secs_ago(at(0), 0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso_secs_ago(at(3), 5), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso_secs_ago(at(1709251199 + 5), 5), "2024-02-29T23:59:59Z");
  EXPECT_EQ(iso_secs_ago(at(7263216000LL), 1), "2200-02-28T23:59:59Z");  // not a leap year
  EXPECT_EQ(basic_auth("key").view(), "Basic a2V5Og==");
  EXPECT_EQ(basic_auth("").view(), "Basic Og==");
  EXPECT_EQ(basic_auth("ab").view(), "Basic YWI6");
}

}  // namespace
}  // namespace corvella
