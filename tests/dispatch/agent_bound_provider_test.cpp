// dispatch_agent_request on the user's binding of a channel to any provider and model.
#include "agent_dispatch_fixture.h"

namespace {

using namespace agent_dispatch_test;

// The user's binding: every cloud provider the vault knows, any model.
class BoundDispatch : public AgentDispatch {
 protected:
  // This replaces the base fixture's SetUp without calling it, so the shared key is not loaded.
  // Every provider gets a key of its own, such as "key-google", and a test can tell from the
  // header whose key was read.
  void SetUp() override {
    for (const char* p : {"openai", "anthropic", "grok", "google", "mistral", "deepseek"})
      keys.keys[p] = std::string("key-") + p;
  }
  // provider.settings() fills the first three addresses and the rest are added here. All six lead
  // to the same server, so the first path segment is what tells the providers apart.
  CloudSettings six() const {
    CloudSettings s = provider.settings();
    s.google_base_url = provider.server.url("/google");
    s.mistral_base_url = provider.server.url("/mistral");
    s.deepseek_base_url = provider.server.url("/deepseek");
    return s;
  }
  // nullopt leaves that half of the binding to the channel's row, whereas an empty string is a
  // value that was given and gets checked like any other.
  Expected<DispatchResult> bound(std::string channel, std::optional<std::string> p, std::optional<std::string> model,
                                 std::optional<std::vector<std::uint16_t>> blocklist = std::nullopt) {
    AgentRequest r = request(std::move(channel), "Bonjour");
    r.provider = std::move(p);
    r.model = std::move(model);
    r.custom_blocklist = std::move(blocklist);
    return corvella::dispatch_agent_request(r, keys, six());
  }
};

TEST_F(BoundDispatch, EveryProviderGetsItsPathHeadersBodyAndModel) {
  const std::string chat =
      R"({"choices":[{"message":{"content":"chat answer"}}],"usage":{"prompt_tokens":7,"completion_tokens":11}})";
  const std::string messages =
      R"({"content":[{"type":"text","text":"messages answer"}],"usage":{"input_tokens":7,"output_tokens":11}})";
  struct Case {
    std::string provider, path;
    bool messages;
  };
  // The paths differ in more than their prefix: google has /v1beta/openai in front and deepseek
  // has no version segment. Anthropic is the one provider here with the messages format, which
  // decides both the headers expected and the answer served.
  const Case cases[] = {
      {"openai", "/openai/v1/chat/completions", false},   {"anthropic", "/anthropic/v1/messages", true},
      {"grok", "/xai/v1/chat/completions", false},        {"google", "/google/v1beta/openai/chat/completions", false},
      {"mistral", "/mistral/v1/chat/completions", false}, {"deepseek", "/deepseek/chat/completions", false},
  };
  // Each provider from each channel: the binding, not the channel, decides where it goes.
  for (std::string channel : {"grok", "claude", "dream"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(channel + " -> " + c.provider);
      provider.answer = c.messages ? messages : chat;
      // The name is in no table and contains a colon, spaces and parentheses, so it passes only if
      // a bound model is forwarded as given, without a lookup or rewriting.
      const std::string model = "model-of-" + c.provider + ":v1.5 (beta)";
      const std::size_t before = provider.count();
      auto result = bound(channel, c.provider, model);
      ASSERT_TRUE(result.ok()) << result.error();
      // Exactly one more request must have arrived; otherwise last() could return the one from the
      // previous round.
      ASSERT_EQ(provider.count(), before + 1);
      httplib::Request seen = provider.last();
      EXPECT_EQ(seen.method, "POST");
      EXPECT_EQ(seen.path, c.path);
      EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
      // The comparison is byte for byte, so it also fixes the key order, the absence of whitespace
      // and the default limit of 200.
      EXPECT_EQ(seen.body,
                R"({"max_tokens":200,"messages":[{"content":"Bonjour","role":"user"}],"model":")" + model + R"("})");
      if (c.messages) {
        EXPECT_EQ(seen.get_header_value("x-api-key"), "key-" + c.provider);
        EXPECT_EQ(seen.get_header_value("anthropic-version"), "2023-06-01");
        EXPECT_FALSE(seen.has_header("Authorization"));
      } else {
        EXPECT_EQ(seen.get_header_value_count("Authorization"), 1u);
        EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer key-" + c.provider);
        EXPECT_FALSE(seen.has_header("x-api-key"));
        EXPECT_FALSE(seen.has_header("anthropic-version"));
      }
      EXPECT_EQ(result->channel, channel);
      EXPECT_EQ(result->model, model);
      EXPECT_EQ(result->prompt_tokens, 7u);
      EXPECT_EQ(result->completion_tokens, 11u);
      EXPECT_EQ(result->total_tokens, 18u);
      EXPECT_EQ(result->text, c.messages ? "messages answer" : "chat answer");
    }
  }
}

// The channel is claude, whose own provider uses the messages format, yet the cap and the identity
// headers must hold on the chat format as well. The requested 501 is sent as 500.
TEST_F(BoundDispatch, IdentityHeadersAndTheCapHoldForTheNewProviders) {
  for (std::string p : {"google", "mistral", "deepseek"}) {
    AgentRequest r = request("claude");
    r.provider = p;
    r.model = "m";
    r.max_tokens = 501;
    r.signature = "c2ln";
    r.public_key = "cHVi";
    ASSERT_TRUE(corvella::dispatch_agent_request(r, keys, six()).ok()) << p;
    httplib::Request seen = provider.last();
    EXPECT_EQ(seen.body.rfind(R"({"max_tokens":500,)", 0), 0u) << seen.body;
    EXPECT_EQ(seen.get_header_value("X-Agent-Signature"), "c2ln");
    EXPECT_EQ(seen.get_header_value("X-Agent-Public-Key"), "cHVi");
  }
}

// The two halves fall back independently. A model alone keeps the channel's provider, and a
// provider alone keeps the channel's model, even where that sends claude-sonnet-5 to mistral: the
// pair is not checked for a match.
TEST_F(BoundDispatch, AnAbsentHalfOfTheBindingIsTheChannelsRow) {
  ASSERT_TRUE(bound("claude", std::nullopt, "claude-opus-9").ok());
  EXPECT_EQ(provider.last().path, "/anthropic/v1/messages");
  EXPECT_NE(provider.last().body.find(R"("model":"claude-opus-9")"), std::string::npos);

  auto result = bound("claude", "mistral", std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(provider.last().path, "/mistral/v1/chat/completions");
  EXPECT_EQ(result->model, "claude-sonnet-5");

  // The table row itself, named explicitly, is the default request byte for byte.
  ASSERT_TRUE(bound("dream", std::nullopt, std::nullopt).ok());
  // A copy, taken before the next dispatch, because last() will then return the newer request.
  const httplib::Request by_default = provider.last();
  ASSERT_TRUE(bound("dream", "openai", "gpt-4o-mini").ok());
  EXPECT_EQ(provider.last().path, by_default.path);
  EXPECT_EQ(provider.last().body, by_default.body);
  EXPECT_EQ(provider.last().get_header_value("Authorization"), by_default.get_header_value("Authorization"));
}

// Provider names match exactly: a capital, a trailing space, a trailing NUL or an empty string
// makes them unknown. "xai" fails too, since the provider is called grok even though its address
// setting is named after xai. The explicit length 7 keeps the NUL, which a plain literal would
// drop.
TEST_F(BoundDispatch, AnUnknownProviderFailsBeforeAnythingElse) {
  const std::vector<std::string> unknown = {"Mistral", "xai",          "",        "wandb",
                                            "ollama",  "siem_webhook", "google ", std::string("google\0", 7)};
  for (const std::string& p : unknown) {
    // Even an unknown channel, a blocked port and a bad model are reported after it.
    auto result = bound("nobody", p, "", std::vector<std::uint16_t>{provider.server.port(), 443});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Unknown provider: " + p);
  }
  EXPECT_EQ(keys.reads, 0);
  EXPECT_EQ(provider.count(), 0u);
  // A known provider lets the channel check speak.
  EXPECT_EQ(bound("nobody", "mistral", "m").error(), "Unknown channel: nobody");
}

TEST_F(BoundDispatch, AMissingKeyIsReportedForTheBoundProviderAfterTheEgressCheck) {
  for (std::string p : {"openai", "anthropic", "grok", "google", "mistral", "deepseek"}) {
    SCOPED_TRACE(p);
    // Just this provider's key is removed. While openai is tested, for instance, the key of the
    // grok channel's own provider is still there, so looking up the channel's provider instead of
    // the bound one would not give this error.
    keys.keys.erase(p);
    const int reads = keys.reads;
    EXPECT_EQ(bound("grok", p, "m").error(), "No API key stored for " + p);
    // The failed lookup counts as one read. The blocked dispatch below must leave the counter
    // where it is.
    EXPECT_EQ(keys.reads, reads + 1);
    // The policy is checked first: with the provider's port blocked, the key is never read.
    EXPECT_EQ(bound("grok", p, "m", std::vector<std::uint16_t>{provider.server.port()}).error(),
              "Blocked by Zeri Durevava: Port " + std::to_string(provider.server.port()) + " is user-blocked");
    EXPECT_EQ(keys.reads, reads + 1);
  }
  EXPECT_EQ(provider.count(), 0u);
}

// The accepted range is ASCII 0x20 to 0x7e, so a leading space and all the punctuation pass.
// Length is tested on both sides of the limit, 200 and 201.
TEST_F(BoundDispatch, ModelNamesAreOneTo200PrintableCharacters) {
  const std::string longest(200, 'm');
  for (const std::string& model : {std::string("m"), longest, std::string(" ~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}")}) {
    auto result = bound("dream", "deepseek", model);
    ASSERT_TRUE(result.ok()) << model << ": " << result.error();
    EXPECT_EQ(result->model, model);
  }
  // Taken after the accepted models were sent, so the comparisons at the end cover the rejected
  // ones alone.
  const std::size_t sent = provider.count();
  const int reads = keys.reads;
  const std::string invalid = "Invalid model: a model name is 1 to 200 printable characters";
  // Besides the empty and the overlong name these hold a newline, a tab, DEL, a NUL and an
  // accented letter. The letter is printable as text, but its UTF-8 bytes lie outside ASCII and
  // are refused.
  for (const std::string& model : {std::string(), longest + "m", std::string("gpt\n4"), std::string("gpt\t4"),
                                   std::string("gpt\x7f"), std::string("gpt\0", 4), std::string("mod\xc3\xa8le")}) {
    EXPECT_EQ(bound("dream", "deepseek", model).error(), invalid) << model;
    // The model is checked in the same way when the provider comes from the channel's row.
    EXPECT_EQ(bound("dream", std::nullopt, model).error(), invalid) << model;
  }
  // Checked before the egress policy and the key.
  EXPECT_EQ(bound("dream", "openai", "", std::vector<std::uint16_t>{443, provider.server.port()}).error(), invalid);
  EXPECT_EQ(provider.count(), sent);
  EXPECT_EQ(keys.reads, reads);
}

}  // namespace
