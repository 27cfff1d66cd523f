// dispatch_agent_request against fake providers on loopback: exactly what a provider
// sees (method, path, headers, body bytes) and the order of the checks before anything
// is sent. Keys come from an in-memory KeyReader; the vault behind the real one is
// tested with the real credential store.
#include "agent_dispatch_fixture.h"

namespace {

using namespace agent_dispatch_test;

TEST_F(AgentDispatch, EachProviderSeesItsEndpointHeadersAndBody) {
  // The headers in present must arrive exactly once with the given value, and those in absent not
  // at all. That keeps one provider's way of authenticating from showing up in a request to
  // another.
  struct Case {
    std::string channel, path, model;
    std::map<std::string, std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"grok",
       "/xai/v1/chat/completions",
       "grok-4.5",
       {{"Authorization", "Bearer " + kKey}},
       {"x-api-key", "anthropic-version"}},
      {"claude",
       "/anthropic/v1/messages",
       "claude-sonnet-5",
       {{"x-api-key", kKey}, {"anthropic-version", "2023-06-01"}},
       {"Authorization"}},
      {"dream",
       "/openai/v1/chat/completions",
       "gpt-4o-mini",
       {{"Authorization", "Bearer " + kKey}},
       {"x-api-key", "anthropic-version"}},
  };
  const std::string prompt = "  Say \"hi\"\n\u00e9\u4e2d\U0001F600\t ";  // sent as given, not trimmed
  for (const auto& c : cases) {
    auto result = send(request(c.channel, prompt));
    ASSERT_TRUE(result.ok()) << c.channel << ": " << result.error();
    httplib::Request seen = provider.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, R"({"max_tokens":200,"messages":[{"content":"  Say \"hi\"\n)"
                         "\u00e9\u4e2d\U0001F600"
                         R"(\t ","role":"user"}],"model":")" +
                             c.model + R"("})");
    for (const auto& [name, value] : c.present) {
      // get_header_value returns a single value, so a header sent twice would go unnoticed without
      // the count.
      EXPECT_EQ(seen.get_header_value_count(name), 1u) << c.channel << " " << name;
      EXPECT_EQ(seen.get_header_value(name), value) << c.channel << " " << name;
    }
    for (const auto& name : c.absent) EXPECT_FALSE(seen.has_header(name)) << c.channel << " " << name;
    EXPECT_FALSE(seen.has_header("X-Agent-Signature"));
    EXPECT_FALSE(seen.has_header("X-Agent-Public-Key"));
    EXPECT_EQ(result->channel, c.channel);
    EXPECT_EQ(result->model, c.model);
  }
}

// Channel names match exactly, by case and by length. Provider names such as "openai" are not
// channels, and the rejected name is echoed as it was given.
TEST_F(AgentDispatch, UnknownChannelsFailFirstAndTouchNothing) {
  for (std::string channel : {"Grok", "CLAUDE", "", "openai", "anthropic", "dream ", "ollama"}) {
    auto result = send(request(channel));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Unknown channel: " + channel);
  }
  // Two reasons to fail at once: the unknown channel must be reported before the blocked port. The
  // counters then show that no key was read and nothing was sent in any of these cases.
  AgentRequest blocked = request("Grok");
  blocked.custom_blocklist = std::vector<std::uint16_t>{provider.server.port()};
  EXPECT_EQ(send(blocked).error(), "Unknown channel: Grok");
  EXPECT_EQ(keys.reads, 0);
  EXPECT_EQ(provider.count(), 0u);
}

// An absent limit becomes 200, but an explicit 0 is passed on as 0 and not taken for absent.
// Values up to 500 go through unchanged, and anything above is lowered to 500, up to the largest
// 32-bit value.
TEST_F(AgentDispatch, TheResponseLimitIsCappedAt500) {
  struct Case {
    std::optional<std::uint32_t> max_tokens;
    std::string sent;
  };
  const Case cases[] = {{std::nullopt, "200"}, {0, "0"},      {150, "150"},        {500, "500"},
                        {501, "500"},          {1000, "500"}, {4294967295u, "500"}};
  for (const auto& c : cases) {
    AgentRequest r = request("dream");
    r.max_tokens = c.max_tokens;
    ASSERT_TRUE(send(r).ok());
    // The comma belongs to the prefix: without it, "500" would also match a body that sent 5000.
    EXPECT_EQ(provider.last().body.rfind("{\"max_tokens\":" + c.sent + ",", 0), 0u) << provider.last().body;
  }
}

// The base64 characters +, / and = must arrive unescaped. If one half is missing, the other is
// dropped as well and the request still succeeds without identity headers.
TEST_F(AgentDispatch, IdentityHeadersTravelOnlyAsAPair) {
  AgentRequest both = request("claude");
  both.signature = "c2lnbmF0dXJl+/==";
  both.public_key = "cHVibGljIGtleQ==";
  ASSERT_TRUE(send(both).ok());
  httplib::Request seen = provider.last();
  EXPECT_EQ(seen.get_header_value("X-Agent-Signature"), "c2lnbmF0dXJl+/==");
  EXPECT_EQ(seen.get_header_value("X-Agent-Public-Key"), "cHVibGljIGtleQ==");
  EXPECT_EQ(seen.get_header_value_count("X-Agent-Signature"), 1u);

  AgentRequest signature_only = request("grok");
  signature_only.signature = "c2ln";
  AgentRequest key_only = request("dream");
  key_only.public_key = "cHVi";
  for (const auto& r : {signature_only, key_only}) {
    ASSERT_TRUE(send(r).ok());
    EXPECT_FALSE(provider.last().has_header("X-Agent-Signature"));
    EXPECT_FALSE(provider.last().has_header("X-Agent-Public-Key"));
  }
}

TEST_F(AgentDispatch, TheEgressPolicyIsCheckedBeforeTheKey) {
  // With no keys at all, a dispatch that gets past the egress check stops at the key lookup. The
  // read counter therefore shows which of the two checks ended it.
  keys.keys.clear();
  Listener untouched;
  CloudSettings settings;
  settings.openai_base_url = "http://127.0.0.1:" + std::to_string(untouched.port());

  AgentRequest r = request("dream");
  // The loopback address passes the policy, so this dispatch reads the key once. The counter has
  // to stay at 1 through all the blocked ones that follow.
  auto missing = corvella::dispatch_agent_request(r, keys, settings);
  EXPECT_EQ(missing.error(), "No API key stored for openai");
  EXPECT_EQ(keys.reads, 1);

  r.custom_blocklist = std::vector<std::uint16_t>{untouched.port()};
  auto blocked = corvella::dispatch_agent_request(r, keys, settings);
  EXPECT_EQ(blocked.error(), "Blocked by Zeri Durevava: Port " + std::to_string(untouched.port()) + " is user-blocked");
  EXPECT_EQ(keys.reads, 1);

  // The public default address is https on 443.
  r.custom_blocklist = std::vector<std::uint16_t>{443};
  // The dispatch is refused before a connection is made, so the test can use the real default
  // address without needing a network.
  EXPECT_EQ(corvella::dispatch_agent_request(r, keys, CloudSettings{}).error(),
            "Blocked by Zeri Durevava: Port 443 is user-blocked");

  settings.openai_base_url = "http://127.0.0.1:25";
  // With the user's list gone, the refusal of port 25 can only come from the built-in one, as its
  // different wording confirms.
  r.custom_blocklist.reset();
  EXPECT_EQ(corvella::dispatch_agent_request(r, keys, settings).error(),
            "Blocked by Zeri Durevava: Port 25 is standard blocked");
  // The scheme is refused by the same policy, again ahead of the key lookup.
  settings.openai_base_url = "ftp://127.0.0.1";
  EXPECT_EQ(corvella::dispatch_agent_request(r, keys, settings).error(),
            "Blocked by Zeri Durevava: Scheme 'ftp' is not permitted for agent traffic");
  EXPECT_EQ(keys.reads, 1);
  EXPECT_FALSE(untouched.touched());
}

TEST_F(AgentDispatch, HeaderValuesThatCannotTravelFailBeforeAnythingIsSent) {
  Listener untouched;
  CloudSettings settings;
  settings.openai_base_url = settings.anthropic_base_url = "http://127.0.0.1:" + std::to_string(untouched.port());
  struct Case {
    std::string channel, key;
    std::optional<std::string> signature;
  };
  // The rejected characters are CR, LF, NUL, 0x01 and DEL. Some literals are split because a hex
  // escape takes every hex digit that follows, so "\x01def" would be read as one oversized escape.
  // The length 10 keeps the NUL and the three letters after it.
  const Case cases[] = {
      {"dream", "sk-abc\r\nX-Injected: 1", std::nullopt},
      {"claude", "sk-abc\nX-Injected: 1", std::nullopt},
      {"dream", "sk-abc\rdef", std::nullopt},
      {"claude", std::string("sk-abc\0def", 10), std::nullopt},
      {"dream",
       "sk-abc\x01"
       "def",
       std::nullopt},
      {"dream",
       "sk-abc\x7f"
       "def",
       std::nullopt},
      {"claude", "sk-fine-key", std::string("sig\r\nX-Injected: 1")},
  };
  for (const auto& c : cases) {
    // Both providers get the same key, so the case's channel alone decides which header carries
    // it.
    keys.keys = {{"openai", c.key}, {"anthropic", c.key}};
    AgentRequest r = request(c.channel);
    r.signature = c.signature;
    // Without a signature the pair is incomplete and no identity header is sent, so in the first
    // six cases the key is the value at fault. In the last one the key is fine and the signature
    // breaks the request.
    r.public_key = "cHVi";
    auto result = corvella::dispatch_agent_request(r, keys, settings);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("Request failed: ", 0), 0u) << result.error();
    // The error may neither quote the key nor repeat the text that followed the line break.
    EXPECT_EQ(result.error().find("sk-abc"), std::string::npos) << result.error();
    EXPECT_EQ(result.error().find("X-Injected"), std::string::npos) << result.error();
  }
  EXPECT_FALSE(untouched.touched());

  // Tabs and bytes above ASCII do travel.
  keys.keys = {{"openai", "sk-\t\xc3\xa9-key"}};
  // send() goes to the recording provider and not to the listener, because this request is meant
  // to arrive.
  ASSERT_TRUE(send(request("dream")).ok());
  EXPECT_EQ(provider.last().get_header_value("Authorization"), "Bearer sk-\t\xc3\xa9-key");
}

}  // namespace
