// Streamed dispatch cut short, stalled and redirected, and its error texts.
#include "stream_dispatch_fixture.h"

namespace {

using namespace stream_dispatch_test;

TEST(StreamDispatch, AStreamCutShortIsAnErrorNeverAShortAnswer) {
  StandIn stand_in;
  MapKeys keys;
  const std::string body = chat_sse();
  // The offset right after the event with the counts. A stream cut here has delivered the full
  // text and both counts and lacks just its end marker, which must still make it an error.
  const std::size_t before_done = body.find("data: [DONE]");
  struct Row {
    const char* name;
    StandIn::End end;
    std::size_t first;
    std::string cloud_error, local_error;  // prefixes
  };
  const std::string port = std::to_string(stand_in.server.port());
  // A body that closes properly but too early is a bad response, while a lost connection is a
  // transport error, even when the counts had already arrived. The cut at 30 bytes falls inside
  // the JSON of the first event.
  const Row rows[] = {
      {"ended cleanly before [DONE]", StandIn::End::Clean, before_done,
       "Bad provider response: the stream ended before its final event",
       "Bad response from local model: the stream ended before its final event"},
      {"connection dropped after the counts", StandIn::End::Drop, before_done,
       "Request failed: ", "Local model unreachable on port " + port + ": "},
      {"connection dropped mid-event", StandIn::End::Drop, 30,
       "Request failed: ", "Local model unreachable on port " + port + ": "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clean sends whatever lies beyond `send_first`, so for that row the body itself is cut. Drop
    // stops at `send_first` and can keep the full body.
    stand_in.body = row.end == StandIn::End::Clean ? body.substr(0, row.first) : body;
    stand_in.send_first = row.first;
    stand_in.end = row.end;
    stand_in.piece = 1;
    Collected a, b;
    auto cloud_result = corvella::dispatch_agent_request(cloud("openai", a.hooks()), keys, stand_in.settings());
    ASSERT_FALSE(cloud_result.ok());
    // rfind from position 0 matches at the start only, which makes this a prefix test. The rest of
    // a transport error's text is left open.
    EXPECT_EQ(cloud_result.error().rfind(row.cloud_error, 0), 0u) << cloud_result.error();
    auto local_result = corvella::dispatch_local_request(local("lmstudio", stand_in.server.port(), b.hooks()));
    ASSERT_FALSE(local_result.ok());
    EXPECT_EQ(local_result.error().rfind(row.local_error, 0), 0u) << local_result.error();
  }
}

TEST(StreamDispatch, AStreamStalledPastTheTimeLimitFailsWithTheTextSoFarDelivered) {
  StandIn stand_in;
  OpenOnExit release{stand_in.gate};
  stand_in.body = chat_sse();
  // The 2 takes in the blank line that completes the event. Without it the reader would still be
  // waiting and "Hel" would not be delivered.
  stand_in.send_first = stand_in.body.find("\n\n") + 2;  // one event, then nothing
  stand_in.end = StandIn::End::Stall;
  MapKeys keys;
  Collected got;
  const auto start = std::chrono::steady_clock::now();
  auto result = corvella::dispatch_agent_request(cloud("openai", got.hooks()), keys, stand_in.settings(),
                                                 HttpLimits{300ms, 16 * 1024 * 1024});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Request failed: Operation timed out after", 0), 0u) << result.error();
  // The text already streamed stays with the listener, although the result itself is an error and
  // holds no answer.
  EXPECT_EQ(got.text, "Hel");
  EXPECT_GE(elapsed, 250ms);  // libcurl's clock may fire a hair early
  // The gate is still shut at this point, so the time limit is what ended the call. The wide bound
  // leaves room for a slow machine.
  EXPECT_LT(elapsed, 3s);
}

TEST(StreamDispatch, ARedirectedStreamIsJudgedAtEveryHop) {
  StandIn target;
  target.body = chat_sse();
  target.piece = 1;
  StandIn hop;
  // The target listens on another port than the hop, so following the redirect means a new
  // connection to a new address.
  hop.redirect_to = target.server.url("/v1/chat/completions");
  MapKeys keys;
  {
    Collected got;
    CloudSettings settings = hop.settings();
    auto result = corvella::dispatch_agent_request(cloud("openai", got.hooks()), keys, settings);
    expect_answer(result, got);
    EXPECT_EQ(target.last().path, "/v1/chat/completions");
  }
  {
    Listener blocked;
    hop.redirect_to = "http://127.0.0.1:" + std::to_string(blocked.port()) + "/v1/chat/completions";
    Collected none;
    AgentRequest request = cloud("openai", none.hooks());
    // Only the port of the second hop is blocked. The first request goes through, and the refusal
    // has to come from checking the Location before connecting to it.
    request.custom_blocklist = std::vector<std::uint16_t>{blocked.port()};
    auto result = corvella::dispatch_agent_request(request, keys, hop.settings());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "Blocked by Zeri Durevava on redirect: Port " + std::to_string(blocked.port()) + " is user-blocked");
    EXPECT_FALSE(blocked.touched());
  }
}

TEST(StreamDispatch, ErrorTextsAndTheirOrderAreThoseOfTheUnstreamedCall) {
  StandIn stand_in;
  MapKeys keys;
  // Shared by the two refused calls and checked after both: an error status must not reach the
  // listener as a delta.
  Collected got;
  stand_in.status = 401;
  auto refused = corvella::dispatch_agent_request(cloud("openai", got.hooks()), keys, stand_in.settings());
  EXPECT_EQ(refused.error(), "Provider error: 401");
  auto local_refused = corvella::dispatch_local_request(local("ollama", stand_in.server.port(), got.hooks()));
  EXPECT_EQ(local_refused.error(), "Local model error: 401");
  EXPECT_TRUE(got.deltas.empty());

  // The egress check comes first: nothing is sent, cancelled or not.
  Listener blocked;
  AgentRequest request = cloud("openai", got.hooks());
  request.custom_blocklist = std::vector<std::uint16_t>{blocked.port()};
  CloudSettings settings;
  // The blocked port is the base URL itself this time, so the expected text has no "on redirect",
  // unlike the one for a blocked second hop.
  settings.openai_base_url = "http://127.0.0.1:" + std::to_string(blocked.port());
  auto result = corvella::dispatch_agent_request(request, keys, settings);
  EXPECT_EQ(result.error().rfind("Blocked by Zeri Durevava: ", 0), 0u) << result.error();
  EXPECT_FALSE(blocked.touched());
}

}  // namespace
