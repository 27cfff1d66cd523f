// The SIEM webhook against a loopback collector.
#include "siem_webhook.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "fake_credential_store.h"
#include "loopback.h"
#include "telemetry_test_util.h"

namespace corvella {
namespace {

using namespace std::chrono_literals;
using test::make_event;

using test::FakeKeys;

struct Post {
  std::string body, content_type;
  bool has_authorization = false;
  std::string authorization;
};

class SiemWebhook : public ::testing::Test {
 protected:
  SiemWebhook() {
    server_.routes().Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        posts_.push_back({req.body, req.get_header_value("Content-Type"), req.has_header("Authorization"),
                          req.get_header_value("Authorization")});
      }
      if (hold_) gate_.wait();
      res.status = status_;
    });
    // Collectors whose answers carry a body of 1 GiB, or headers and then nothing.
    server_.routes().Post(R"(/long/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content_provider(std::size_t{1} << 30, "text/plain",
                               [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 return sink.write(chunk_.data(), chunk_.size());
                               });
    });
    server_.routes().Post("/stalls", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "text/plain", [this](std::size_t, std::size_t, httplib::DataSink&) {
        gate_.wait();
        return false;
      });
    });
    server_.start();
  }
  ~SiemWebhook() override { gate_.open(); }

  std::vector<Post> posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  std::string url() const { return server_.url("/hook"); }
  Expected<Done> post(const TelemetryEvent& event, HttpLimits limits = HttpLimits{10s}) {
    return post_siem_event(url(), event, keys_, limits);
  }

  FakeKeys keys_;
  const std::string chunk_ = std::string(1 << 20, 'x');
  int status_ = 200;
  bool hold_ = false;
  test::Gate gate_;
  std::mutex mutex_;
  std::vector<Post> posts_;
  test::LoopbackServer server_;
};

TEST_F(SiemWebhook, PostsTheEventSortedWithItsSourceAndAuthorization) {
  keys_.keys["siem_webhook"] = "Splunk 0f3a-token";
  auto event = make_event("evt_1", "grok", "injection_blocked", 0);
  event.metadata = nlohmann::json{{"pattern", "ignore previous"}, {"count", 2}};
  ASSERT_TRUE(post(event));
  auto seen = posts();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].authorization, "Splunk 0f3a-token");
  EXPECT_EQ(
      seen[0].body,
      R"({"event":{"cost_usd":0.0,"created_at":"2026-12-15T10:00:00Z","event_type":"injection_blocked",)"
      R"("id":"evt_1","metadata":{"count":2,"pattern":"ignore previous"},"model":"grok","rft_level":2,)"
      R"("session_id":"sess_1765792800000_k3x9","tokens_consumed":0.0,"wandb_mode":"LOCAL"},"source":"corvella"})");
}

TEST_F(SiemWebhook, FloatsInTheBodyAreWrittenShortest) {
  auto event = make_event("evt_2", "grok", "token_tick", 1e21);
  event.cost_usd = 1e-7;
  event.metadata = nlohmann::json{{"rate", 0.000003}, {"total", 0.1}, {"count", 123.0}};
  ASSERT_TRUE(post(event));
  const std::string body = posts().at(0).body;
  for (const char* text :
       {R"("cost_usd":1e-7,)", R"("tokens_consumed":1e21,)", R"("metadata":{"count":123.0,"rate":3e-6,"total":0.1})"})
    EXPECT_NE(body.find(text), std::string::npos) << text << " in " << body;
}

TEST_F(SiemWebhook, NoHeaderWithoutAStoredValue) {
  ASSERT_TRUE(post(make_event("a")));
  keys_.keys["siem_webhook"] = " \t ";
  ASSERT_TRUE(post(make_event("b")));
  auto seen = posts();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].has_authorization);
  EXPECT_FALSE(seen[1].has_authorization);
  EXPECT_EQ(seen[0].body.find("metadata"), std::string::npos);
}

// Blank is Unicode's white space, not only ASCII's: libcurl itself drops a value of
// spaces and tabs, so these would reach the collector as a header of spaces.
TEST_F(SiemWebhook, NoHeaderForAValueOfWhiteSpace) {
  const std::vector<std::string> blanks = {"\u00A0", "\u2003\u3000", " \u2028\u2029 ", "\u0085", "\u1680\u205F\u202F"};
  for (const auto& blank : blanks) {
    keys_.keys["siem_webhook"] = blank;
    EXPECT_TRUE(post(make_event("b")));
  }
  keys_.keys["siem_webhook"] = "\u00A0Bearer t\u00A0";  // not blank: sent as stored
  EXPECT_TRUE(post(make_event("c")));
  auto seen = posts();
  ASSERT_EQ(seen.size(), blanks.size() + 1);
  for (std::size_t i = 0; i < blanks.size(); ++i) EXPECT_FALSE(seen[i].has_authorization) << i;
  EXPECT_EQ(seen.back().authorization, "\u00A0Bearer t\u00A0");
}

class Status : public SiemWebhook, public ::testing::WithParamInterface<std::pair<int, const char*>> {};

TEST_P(Status, OnlyTwoHundredsSucceed) {
  status_ = GetParam().first;
  auto result = post(make_event("a"));
  if (*GetParam().second == '\0') {
    EXPECT_TRUE(result) << result.error();
  } else {
    EXPECT_EQ(result.error(), GetParam().second);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, Status,
                         ::testing::Values(std::pair{200, ""}, std::pair{201, ""}, std::pair{204, ""},
                                           std::pair{403, "SIEM endpoint returned 403"},
                                           std::pair{500, "SIEM endpoint returned 500"}),
                         [](const auto& test) { return "status_" + std::to_string(test.param.first); });

TEST_F(SiemWebhook, TheStatusDecidesWithoutReadingTheAnswersBody) {
  const std::pair<std::string, std::string> cases[] = {
      {"/long/200", ""},
      {"/long/204", ""},
      {"/long/500", "SIEM endpoint returned 500"},
      {"/stalls", ""},
  };
  for (const auto& [path, error] : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto result = post_siem_event(server_.url(path), make_event("a"), keys_, HttpLimits{5s});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << path;
    if (error.empty())
      EXPECT_TRUE(result) << path << ": " << result.error();
    else
      EXPECT_EQ(result.error(), error) << path;
  }
}

TEST_F(SiemWebhook, PolicyRefusesBeforeAnythingElse) {
  keys_.keys["siem_webhook"] = "Bearer t";
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:25/hook", "Blocked by Zeri Durevava: Port 25 is standard blocked"},
      {"https://collector.example:4444/", "Blocked by Zeri Durevava: Port 4444 is high-risk"},
      {"ftp://collector.example/", "Blocked by Zeri Durevava: Scheme 'ftp' is not permitted for agent traffic"},
  };
  for (const auto& [url, message] : cases) EXPECT_EQ(post_siem_event(url, make_event("a"), keys_).error(), message);
  auto unparseable = post_siem_event("not an address", make_event("a"), keys_);
  EXPECT_EQ(unparseable.error().rfind("Blocked by Zeri Durevava: Unparseable URL: ", 0), 0u) << unparseable.error();
  EXPECT_EQ(keys_.reads, 0);
  EXPECT_TRUE(posts().empty());
}

TEST_F(SiemWebhook, TransportFailures) {
  auto unreachable =
      post_siem_event("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/hook", make_event("a"), keys_);
  EXPECT_EQ(unreachable.error().rfind("SIEM POST failed: ", 0), 0u) << unreachable.error();

  keys_.keys["siem_webhook"] = "Bearer a\x01z";
  auto bad_header = post(make_event("a"));
  EXPECT_EQ(bad_header.error().rfind("SIEM POST failed: ", 0), 0u) << bad_header.error();
  EXPECT_EQ(bad_header.error().find("a\x01z"), std::string::npos);  // the secret stays out of the text
  EXPECT_TRUE(posts().empty());
}

TEST_F(SiemWebhook, SlowCollectorHitsTheTimeLimit) {
  hold_ = true;
  auto result = post(make_event("a"), HttpLimits{300ms});
  EXPECT_EQ(result.error().rfind("SIEM POST failed: Operation timed out", 0), 0u) << result.error();
}

}  // namespace
}  // namespace corvella
