// dispatch_agent_request against fake providers on loopback: exactly what a provider
// sees (method, path, headers, body bytes), the order of the checks, every failure
// text, and what is taken from the answers. Keys come from an in-memory KeyReader;
// the vault behind the real one is tested with the real credential store.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "agent_dispatch.h"
#include "fake_credential_store.h"
#include "loopback.h"

namespace {

using corvella::AgentRequest;
using corvella::CloudSettings;
using corvella::DispatchResult;
using corvella::Expected;
using corvella::Failure;
using corvella::test::Listener;
using corvella::test::LoopbackServer;

const std::string kKey = "sk-test-0123456789abcdef";

using MapKeys = corvella::test::FakeKeys;

// One loopback server standing in for all three providers; it records every request
// and answers with what the test sets.
struct FakeProvider {
  LoopbackServer server;
  std::vector<httplib::Request> seen;
  std::mutex mutex;
  int status = 200;
  std::string answer =
      R"({"choices":[{"message":{"content":"ok"}}],"usage":{"prompt_tokens":1,"completion_tokens":2}})";

  FakeProvider() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(req);
      }
      res.status = status;
      res.set_content(answer, "application/json");
    };
    server.routes().Post(".*", handler);
    server.routes().Get(".*", handler);
    server.start();
  }

  CloudSettings settings() const { return {server.url("/openai"), server.url("/anthropic"), server.url("/xai")}; }
  httplib::Request last() {
    std::lock_guard lock(mutex);
    return seen.empty() ? httplib::Request{} : seen.back();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

class AgentDispatch : public ::testing::Test {
 protected:
  void SetUp() override { keys.keys = {{"openai", kKey}, {"anthropic", kKey}, {"grok", kKey}}; }

  Expected<DispatchResult> send(AgentRequest request) {
    return corvella::dispatch_agent_request(request, keys, provider.settings());
  }
  static AgentRequest request(std::string channel, std::string prompt = "Hello") {
    AgentRequest r;
    r.channel = std::move(channel);
    r.prompt = std::move(prompt);
    return r;
  }

  FakeProvider provider;
  MapKeys keys;
};

TEST_F(AgentDispatch, EachProviderSeesItsEndpointHeadersAndBody) {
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

TEST_F(AgentDispatch, UnknownChannelsFailFirstAndTouchNothing) {
  for (std::string channel : {"Grok", "CLAUDE", "", "openai", "anthropic", "dream ", "ollama"}) {
    auto result = send(request(channel));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Unknown channel: " + channel);
  }
  AgentRequest blocked = request("Grok");
  blocked.custom_blocklist = std::vector<std::uint16_t>{provider.server.port()};
  EXPECT_EQ(send(blocked).error(), "Unknown channel: Grok");
  EXPECT_EQ(keys.reads, 0);
  EXPECT_EQ(provider.count(), 0u);
}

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
    EXPECT_EQ(provider.last().body.rfind("{\"max_tokens\":" + c.sent + ",", 0), 0u) << provider.last().body;
  }
}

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
  keys.keys.clear();
  Listener untouched;
  CloudSettings settings;
  settings.openai_base_url = "http://127.0.0.1:" + std::to_string(untouched.port());

  AgentRequest r = request("dream");
  auto missing = corvella::dispatch_agent_request(r, keys, settings);
  EXPECT_EQ(missing.error(), "No API key stored for openai");
  EXPECT_EQ(keys.reads, 1);

  r.custom_blocklist = std::vector<std::uint16_t>{untouched.port()};
  auto blocked = corvella::dispatch_agent_request(r, keys, settings);
  EXPECT_EQ(blocked.error(), "Blocked by Zeri Durevava: Port " + std::to_string(untouched.port()) + " is user-blocked");
  EXPECT_EQ(keys.reads, 1);

  // The public default address is https on 443.
  r.custom_blocklist = std::vector<std::uint16_t>{443};
  EXPECT_EQ(corvella::dispatch_agent_request(r, keys, CloudSettings{}).error(),
            "Blocked by Zeri Durevava: Port 443 is user-blocked");

  settings.openai_base_url = "http://127.0.0.1:25";
  r.custom_blocklist.reset();
  EXPECT_EQ(corvella::dispatch_agent_request(r, keys, settings).error(),
            "Blocked by Zeri Durevava: Port 25 is standard blocked");
  settings.openai_base_url = "ftp://127.0.0.1";
  EXPECT_EQ(corvella::dispatch_agent_request(r, keys, settings).error(),
            "Blocked by Zeri Durevava: Scheme 'ftp' is not permitted for agent traffic");
  EXPECT_EQ(keys.reads, 1);
  EXPECT_FALSE(untouched.touched());
}

TEST_F(AgentDispatch, ProviderStatusesOutside2xxFailWithTheCodeAlone) {
  provider.answer = R"({"error":{"message":"Incorrect API key provided: sk-test-0123456789abcdef"}})";
  for (int status : {401, 403, 404, 429, 500, 503}) {
    provider.status = status;
    auto result = send(request("dream"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Provider error: " + std::to_string(status));
  }
}

TEST_F(AgentDispatch, AnthropicTextJoinsTheStringTextsOfItsContentList) {
  provider.answer = R"({"content":[{"type":"text","text":"Hello, "},{"type":"tool_use","id":"t1"},)"
                    R"({"type":"text","text":7},"loose",{"type":"text","text":"world"}],)"
                    R"("usage":{"input_tokens":12,"output_tokens":30}})";
  auto result = send(request("claude"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->text, "Hello, world");
  EXPECT_EQ(result->prompt_tokens, 12u);
  EXPECT_EQ(result->completion_tokens, 30u);
  EXPECT_EQ(result->total_tokens, 42u);
}

TEST_F(AgentDispatch, ChatCompletionCountsAndText) {
  provider.answer = R"({"choices":[{"message":{"role":"assistant","content":"  exactly\n as sent "}},)"
                    R"({"message":{"content":"second"}}],"usage":{"prompt_tokens":9,"completion_tokens":21}})";
  for (std::string channel : {"dream", "grok"}) {
    auto result = send(request(channel));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->text, "  exactly\n as sent ");
    EXPECT_EQ(result->prompt_tokens, 9u);
    EXPECT_EQ(result->completion_tokens, 21u);
    EXPECT_EQ(result->total_tokens, 30u);
  }
}

TEST_F(AgentDispatch, AnswersWithoutTheExpectedFieldsGiveZerosAndEmptyText) {
  struct Case {
    std::string channel, answer;
    std::uint64_t prompt, completion, total;
  };
  const Case cases[] = {
      {"dream", R"({})", 0, 0, 0},
      {"dream", R"([1,2,3])", 0, 0, 0},
      {"dream", R"("just a string")", 0, 0, 0},
      {"dream", R"({"choices":[],"usage":null})", 0, 0, 0},
      {"dream", R"({"choices":[{"message":{"content":null}}],"usage":{"prompt_tokens":-3,"completion_tokens":2.5}})", 0,
       0, 0},
      {"dream", R"({"choices":{"message":{"content":"x"}},"usage":{"prompt_tokens":"9","completion_tokens":4}})", 0, 4,
       4},
      {"grok", R"({"choices":[{"message":"text"}],"usage":{"prompt_tokens":1e2,"completion_tokens":true}})", 0, 0, 0},
      {"grok", R"({"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":1}})", 18446744073709551615u, 1,
       18446744073709551615u},
      {"claude", R"({"content":"plain","usage":{"input_tokens":5}})", 5, 0, 5},
      {"claude", R"({"content":[{"text":null}],"usage":{"input_tokens":-1,"output_tokens":99999999999999999999}})", 0,
       0, 0},
      {"claude", R"({"usage":[12,30]})", 0, 0, 0},
  };
  for (const auto& c : cases) {
    provider.answer = c.answer;
    auto result = send(request(c.channel));
    ASSERT_TRUE(result.ok()) << c.answer << ": " << result.error();
    EXPECT_EQ(result->text, "") << c.answer;
    EXPECT_EQ(result->prompt_tokens, c.prompt) << c.answer;
    EXPECT_EQ(result->completion_tokens, c.completion) << c.answer;
    EXPECT_EQ(result->total_tokens, c.total) << c.answer;
  }
}

TEST_F(AgentDispatch, AnswersThatAreNotJsonFailWithoutQuotingThem) {
  const std::string answers[] = {
      "",
      "not json at all " + kKey,
      kKey,
      R"({"choices":[{"message":{"content":")" + kKey,  // truncated
      R"({"choices":[]} trailing )" + kKey,
      "\xff\xfe" + kKey,
      "1e999",
  };
  for (const auto& answer : answers) {
    provider.answer = answer;
    auto result = send(request("dream"));
    ASSERT_FALSE(result.ok()) << answer;
    EXPECT_EQ(result.error().rfind("Bad provider response: ", 0), 0u) << result.error();
    EXPECT_GT(result.error().size(), std::string("Bad provider response: ").size());
    EXPECT_EQ(result.error().find("sk-test"), std::string::npos) << result.error();
  }
}

TEST_F(AgentDispatch, AnswersNestedBeyond256LevelsFailBeforeTheyAreBuilt) {
  auto nested = [](int levels) {
    return R"({"usage":{"prompt_tokens":1},"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const std::string too_deep = "Bad provider response: the JSON is nested more than 256 levels deep";
  for (const auto& answer : {nested(257), std::string(16 * 1024 * 1024 - 1, '[')}) {
    provider.answer = answer;
    auto result = send(request("dream"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), too_deep);
  }
  provider.answer = nested(256);
  auto result = send(request("dream"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->prompt_tokens, 1u);
}

TEST_F(AgentDispatch, AHugeAnswerFailsAsARequestFailure) {
  provider.answer = R"({"choices":[{"message":{"content":")" + std::string(17 * 1024 * 1024, 'a') + R"("}}]})";
  auto result = send(request("dream"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Request failed: ", 0), 0u) << result.error().substr(0, 200);
  EXPECT_LT(result.error().size(), 300u);
}

TEST_F(AgentDispatch, HeaderValuesThatCannotTravelFailBeforeAnythingIsSent) {
  Listener untouched;
  CloudSettings settings;
  settings.openai_base_url = settings.anthropic_base_url = "http://127.0.0.1:" + std::to_string(untouched.port());
  struct Case {
    std::string channel, key;
    std::optional<std::string> signature;
  };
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
    keys.keys = {{"openai", c.key}, {"anthropic", c.key}};
    AgentRequest r = request(c.channel);
    r.signature = c.signature;
    r.public_key = "cHVi";
    auto result = corvella::dispatch_agent_request(r, keys, settings);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("Request failed: ", 0), 0u) << result.error();
    EXPECT_EQ(result.error().find("sk-abc"), std::string::npos) << result.error();
    EXPECT_EQ(result.error().find("X-Injected"), std::string::npos) << result.error();
  }
  EXPECT_FALSE(untouched.touched());

  // Tabs and bytes above ASCII do travel.
  keys.keys = {{"openai", "sk-\t\xc3\xa9-key"}};
  ASSERT_TRUE(send(request("dream")).ok());
  EXPECT_EQ(provider.last().get_header_value("Authorization"), "Bearer sk-\t\xc3\xa9-key");
}

TEST_F(AgentDispatch, TransportFailuresAreRequestFailures) {
  CloudSettings settings;
  settings.openai_base_url = "http://127.0.0.1:" + std::to_string(corvella::test::closed_port());
  auto result = corvella::dispatch_agent_request(request("dream"), keys, settings);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Request failed: ", 0), 0u) << result.error();

  corvella::test::Gate gate;
  LoopbackServer slow;
  slow.routes().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("{}", "application/json");
  });
  slow.start();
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
  redirecting.routes().Post("/smtp/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:25/", 307);
    res.set_content("redirect body", "text/plain");
  });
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
    ASSERT_TRUE(corvella::dispatch_agent_request(r, keys, settings).ok()) << channel;
    httplib::Request seen = elsewhere.last();
    EXPECT_EQ(seen.path, "/landing");
    EXPECT_FALSE(seen.has_header("Authorization")) << channel;
    EXPECT_FALSE(seen.has_header("x-api-key")) << channel;
    EXPECT_EQ(seen.body.find(kKey), std::string::npos);
  }
}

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
  result = corvella::dispatch_agent_request(request("dream"), keys, settings);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Request failed: ", 0), 0u) << result.error();
}

// The user's binding: every cloud provider the vault knows, any model.
class BoundDispatch : public AgentDispatch {
 protected:
  void SetUp() override {
    for (const char* p : {"openai", "anthropic", "grok", "google", "mistral", "deepseek"})
      keys.keys[p] = std::string("key-") + p;
  }
  CloudSettings six() const {
    CloudSettings s = provider.settings();
    s.google_base_url = provider.server.url("/google");
    s.mistral_base_url = provider.server.url("/mistral");
    s.deepseek_base_url = provider.server.url("/deepseek");
    return s;
  }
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
      const std::string model = "model-of-" + c.provider + ":v1.5 (beta)";
      const std::size_t before = provider.count();
      auto result = bound(channel, c.provider, model);
      ASSERT_TRUE(result.ok()) << result.error();
      ASSERT_EQ(provider.count(), before + 1);
      httplib::Request seen = provider.last();
      EXPECT_EQ(seen.method, "POST");
      EXPECT_EQ(seen.path, c.path);
      EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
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
  const httplib::Request by_default = provider.last();
  ASSERT_TRUE(bound("dream", "openai", "gpt-4o-mini").ok());
  EXPECT_EQ(provider.last().path, by_default.path);
  EXPECT_EQ(provider.last().body, by_default.body);
  EXPECT_EQ(provider.last().get_header_value("Authorization"), by_default.get_header_value("Authorization"));
}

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
    keys.keys.erase(p);
    const int reads = keys.reads;
    EXPECT_EQ(bound("grok", p, "m").error(), "No API key stored for " + p);
    EXPECT_EQ(keys.reads, reads + 1);
    // The policy is checked first: with the provider's port blocked, the key is never read.
    EXPECT_EQ(bound("grok", p, "m", std::vector<std::uint16_t>{provider.server.port()}).error(),
              "Blocked by Zeri Durevava: Port " + std::to_string(provider.server.port()) + " is user-blocked");
    EXPECT_EQ(keys.reads, reads + 1);
  }
  EXPECT_EQ(provider.count(), 0u);
}

TEST_F(BoundDispatch, ModelNamesAreOneTo200PrintableCharacters) {
  const std::string longest(200, 'm');
  for (const std::string& model : {std::string("m"), longest, std::string(" ~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}")}) {
    auto result = bound("dream", "deepseek", model);
    ASSERT_TRUE(result.ok()) << model << ": " << result.error();
    EXPECT_EQ(result->model, model);
  }
  const std::size_t sent = provider.count();
  const int reads = keys.reads;
  const std::string invalid = "Invalid model: a model name is 1 to 200 printable characters";
  for (const std::string& model : {std::string(), longest + "m", std::string("gpt\n4"), std::string("gpt\t4"),
                                   std::string("gpt\x7f"), std::string("gpt\0", 4), std::string("mod\xc3\xa8le")}) {
    EXPECT_EQ(bound("dream", "deepseek", model).error(), invalid) << model;
    EXPECT_EQ(bound("dream", std::nullopt, model).error(), invalid) << model;
  }
  // Checked before the egress policy and the key.
  EXPECT_EQ(bound("dream", "openai", "", std::vector<std::uint16_t>{443, provider.server.port()}).error(), invalid);
  EXPECT_EQ(provider.count(), sent);
  EXPECT_EQ(keys.reads, reads);
}

TEST(ChannelIdentities, AnswersTheTableRowsOfTheGivenIdsInOrder) {
  using corvella::channel_identities;
  auto three = channel_identities({"grok", "claude", "dream"});
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(corvella::to_json(three[0]).dump(), R"({"channel":"grok","provider":"grok","model":"grok-4.5"})");
  EXPECT_EQ(corvella::to_json(three[1]).dump(),
            R"({"channel":"claude","provider":"anthropic","model":"claude-sonnet-5"})");
  EXPECT_EQ(corvella::to_json(three[2]).dump(), R"({"channel":"dream","provider":"openai","model":"gpt-4o-mini"})");

  auto twice = channel_identities({"dream", "x", "dream"});
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(corvella::to_json(twice[0]).dump(), corvella::to_json(twice[1]).dump());
  EXPECT_EQ(twice[0].channel, "dream");

  EXPECT_TRUE(channel_identities({}).empty());
  EXPECT_TRUE(channel_identities({"Grok", "", "openai", std::string("grok\0", 5)}).empty());
}

TEST(CloudSettings, BaseAddressesComeFromTheEnvironment) {
  unsetenv("CORVELLA_OPENAI_BASE_URL");
  setenv("CORVELLA_ANTHROPIC_BASE_URL", "http://127.0.0.1:9/anthropic", 1);
  setenv("CORVELLA_XAI_BASE_URL", "", 1);
  CloudSettings settings = CloudSettings::from_environment();
  unsetenv("CORVELLA_ANTHROPIC_BASE_URL");
  unsetenv("CORVELLA_XAI_BASE_URL");
  EXPECT_EQ(settings.openai_base_url, "https://api.openai.com");
  EXPECT_EQ(settings.anthropic_base_url, "http://127.0.0.1:9/anthropic");
  EXPECT_EQ(settings.xai_base_url, "https://api.x.ai");
  EXPECT_EQ(corvella::cloud_endpoint(*corvella::find_cloud_channel("grok"), settings),
            "https://api.x.ai/v1/chat/completions");
  EXPECT_EQ(corvella::cloud_endpoint(*corvella::find_cloud_channel("claude"), settings),
            "http://127.0.0.1:9/anthropic/v1/messages");
}

TEST(CloudSettings, TheNewProvidersAddressesComeFromTheEnvironment) {
  struct Case {
    const char* variable;
    std::string CloudSettings::*field;
    std::string fallback, provider, path;
  };
  const Case cases[] = {
      {"CORVELLA_GOOGLE_BASE_URL", &CloudSettings::google_base_url, "https://generativelanguage.googleapis.com",
       "google", "/v1beta/openai/chat/completions"},
      {"CORVELLA_MISTRAL_BASE_URL", &CloudSettings::mistral_base_url, "https://api.mistral.ai", "mistral",
       "/v1/chat/completions"},
      {"CORVELLA_DEEPSEEK_BASE_URL", &CloudSettings::deepseek_base_url, "https://api.deepseek.com", "deepseek",
       "/chat/completions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    unsetenv(c.variable);
    EXPECT_EQ(CloudSettings::from_environment().*c.field, c.fallback);
    EXPECT_EQ(
        corvella::provider_endpoint(*corvella::find_cloud_provider(c.provider), CloudSettings::from_environment()),
        c.fallback + c.path);
    setenv(c.variable, "", 1);
    EXPECT_EQ(CloudSettings::from_environment().*c.field, c.fallback);
    setenv(c.variable, "http://127.0.0.1:9/x", 1);
    CloudSettings set = CloudSettings::from_environment();
    unsetenv(c.variable);
    EXPECT_EQ(set.*c.field, "http://127.0.0.1:9/x");
    // Only its own address moves.
    for (const auto& other : cases)
      if (other.field != c.field) EXPECT_EQ(set.*other.field, other.fallback);
  }
}

}  // namespace
