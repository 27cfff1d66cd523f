// dispatch_agent_request when the connection fails or the provider redirects: the
// failure texts, and keys that stay with their origin.
#include "agent_dispatch_fixture.h"

namespace {

using namespace agent_dispatch_test;

// A refused connection and an answer that comes too late share one prefix, so the caller sees a
// single kind of failure.
TEST_F(AgentDispatch, TransportFailuresAreRequestFailures) {
  CloudSettings settings;
  settings.openai_base_url = "http://127.0.0.1:" + std::to_string(corvella::test::closed_port());
  auto result = corvella::dispatch_agent_request(request("dream"), keys, settings);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Request failed: ", 0), 0u) << result.error();

  corvella::test::Gate gate;
  LoopbackServer slow;
  // The handler waits at the gate, so no answer can come before the limit of 200 milliseconds
  // passed below runs out.
  slow.routes().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("{}", "application/json");
  });
  slow.start();
  // Declared after the server, so it is destroyed first. The gate has to open before the server
  // shuts down, or the handler would still be waiting there, also when an assertion leaves the
  // test early.
  corvella::test::OpenOnExit open{gate};
  settings.openai_base_url = slow.url("");
  result = corvella::dispatch_agent_request(request("dream"), keys, settings,
                                            corvella::HttpLimits{std::chrono::milliseconds(200)});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Request failed: ", 0), 0u) << result.error();
}

TEST_F(AgentDispatch, RedirectsAreCheckedAndKeysStayWithTheirOrigin) {
  FakeProvider elsewhere;
  LoopbackServer redirecting;
  // The first hop is allowed and the target is not, so the policy has to be applied again to the
  // redirect's address. The words "on redirect" in the error tell the two apart.
  redirecting.routes().Post("/smtp/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:25/", 307);
    res.set_content("redirect body", "text/plain");
  });
  // claude is sent on with 307 and dream with 308, so both codes and both key headers, x-api-key
  // and Authorization, are covered.
  redirecting.routes().Post("/away/v1/messages", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.server.url("/landing"), 307);
  });
  redirecting.routes().Post("/away/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.server.url("/landing"), 308);
  });
  redirecting.start();

  CloudSettings settings;
  settings.openai_base_url = redirecting.url("/smtp");
  auto result = corvella::dispatch_agent_request(request("dream"), keys, settings);
  EXPECT_EQ(result.error(), "Blocked by Zeri Durevava on redirect: Port 25 is standard blocked");

  // Another origin gets the prompt (307/308 keep the body) but never the key.
  settings.openai_base_url = settings.anthropic_base_url = redirecting.url("/away");
  for (std::string channel : {"claude", "dream"}) {
    AgentRequest r = request(channel);
    r.signature = "c2ln";
    r.public_key = "cHVi";
    // The landing server gives the same chat answer to both channels. For claude that has no
    // usable content, which still counts as success with empty text.
    ASSERT_TRUE(corvella::dispatch_agent_request(r, keys, settings).ok()) << channel;
    httplib::Request seen = elsewhere.last();
    EXPECT_EQ(seen.path, "/landing");
    EXPECT_FALSE(seen.has_header("Authorization")) << channel;
    EXPECT_FALSE(seen.has_header("x-api-key")) << channel;
    EXPECT_EQ(seen.body.find(kKey), std::string::npos);
  }
}

// The first hop answers and the second cannot be reached. That error must be non-empty but must
// not start with "Request failed: ", unlike a failure on the first hop.
TEST_F(AgentDispatch, AFailureWhileFollowingARedirectIsTheClientsDescriptionAlone) {
  const std::uint16_t nobody = corvella::test::closed_port();
  LoopbackServer redirecting;
  redirecting.routes().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(nobody) + "/gone", 307);
  });
  redirecting.start();

  CloudSettings settings;
  settings.openai_base_url = redirecting.url("");
  auto result = corvella::dispatch_agent_request(request("dream"), keys, settings);
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  EXPECT_NE(result.error().rfind("Request failed: ", 0), 0u) << result.error();

  // The same unreachable address as the first hop is an ordinary request failure.
  settings.openai_base_url = "http://127.0.0.1:" + std::to_string(nobody);
  // No redirect is involved now: the dispatch goes straight to the port that failed as a target
  // above, so the difference in wording comes from the hop and not from the address.
  result = corvella::dispatch_agent_request(request("dream"), keys, settings);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Request failed: ", 0), 0u) << result.error();
}

}  // namespace
