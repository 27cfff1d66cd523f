// dispatch_local_request and unload_local_model against fake runtimes on loopback.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "local_dispatch.h"
#include "loopback.h"

namespace {

using corvella::dispatch_local_request;
using corvella::LocalDispatchRequest;
using corvella::unload_local_model;
using corvella::test::Gate;
using corvella::test::Listener;
using corvella::test::LoopbackServer;
using nlohmann::json;
using namespace std::chrono_literals;

// Drives the dispatch and unload functions directly against servers on loopback and checks both
// what is sent and what is returned. A recording server keeps each request and gives the
// configured answer, so a test sets the answer, makes the call and then looks at the last record.
// Handlers run on the server's side while the test changes or reads that state, so one mutex
// guards the records, the answer and the status. Refusals that must happen before any connection
// are shown with a listener that reports whether it was touched.
struct Seen {
  std::string method, path, body, content_type;
};

// A model server that records what it receives and answers as told.
class FakeRuntime {
 public:
  FakeRuntime() {
    // One handler serves the three paths, so the recorded path shows which form the client chose.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.path, req.body, req.get_header_value("Content-Type")});
      res.status = status_;
      res.set_content(answer_, "application/json");
    };
    for (const char* path : {"/api/chat", "/v1/chat/completions", "/api/generate"})
      server_.routes().Post(path, handler);
    // Started only after the routes are in place, so no request can arrive before its handler
    // exists.
    server_.start();
  }
  // Body and status change under one lock, so a request never gets the new body with the old
  // status.
  void answer(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(body);
    status_ = status;
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  Seen last() {
    std::lock_guard lock(mutex_);
    // With no request recorded this gives empty fields, so a comparison fails cleanly instead of
    // calling back() on an empty vector.
    return seen_.empty() ? Seen{} : seen_.back();
  }
  std::uint16_t port() const { return server_.port(); }

 private:
  LoopbackServer server_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  // An empty object is a valid answer with no counts and no text, enough for tests that look only
  // at the request.
  std::string answer_ = "{}";
  int status_ = 200;
};

// The token limit and the custom blocklist keep their defaults; tests that need them set them on
// the returned request.
LocalDispatchRequest request_to(std::uint16_t port, std::string channel, std::string prompt = "Hi there") {
  LocalDispatchRequest r;
  r.channel = std::move(channel);
  r.port = port;
  r.model = "llama3";
  r.prompt = std::move(prompt);
  return r;
}

TEST(LocalDispatch, SendsOllamasFormOnlyForTheExactIdOllama) {
  FakeRuntime runtime;
  ASSERT_TRUE(dispatch_local_request(request_to(runtime.port(), "ollama")).ok());
  const Seen ollama = runtime.last();
  EXPECT_EQ(ollama.method, "POST");
  EXPECT_EQ(ollama.path, "/api/chat");
  EXPECT_EQ(ollama.content_type, "application/json");
  // The limit sits under options as num_predict, 200 when none was given, and streaming is
  // switched off explicitly.
  EXPECT_EQ(
      ollama.body,
      R"({"messages":[{"content":"Hi there","role":"user"}],"model":"llama3","options":{"num_predict":200},"stream":false})");

  // The match is exact: a capital letter or a trailing space is enough to get the OpenAI form, as
  // are an empty or unknown channel.
  for (const char* channel : {"lmstudio", "vllm", "tgwui", "Ollama", "ollama ", "", "something-new"}) {
    ASSERT_TRUE(dispatch_local_request(request_to(runtime.port(), channel)).ok()) << channel;
    const Seen openai = runtime.last();
    EXPECT_EQ(openai.path, "/v1/chat/completions") << channel;
    EXPECT_EQ(openai.content_type, "application/json");
    EXPECT_EQ(openai.body, R"({"max_tokens":200,"messages":[{"content":"Hi there","role":"user"}],"model":"llama3"})");
  }
}

TEST(LocalDispatch, LimitsTheAnswerLength) {
  FakeRuntime runtime;
  // An absent limit becomes 200, a given one is capped at 500, and 0 is sent as 0 and not taken as
  // absent. So 500 stays, 501 becomes 500, and so does the largest 32-bit value.
  const std::vector<std::pair<std::optional<std::uint32_t>, int>> table = {
      {std::nullopt, 200}, {150, 150}, {0, 0}, {500, 500}, {501, 500}, {700, 500}, {1000, 500}, {4294967295u, 500}};
  for (const auto& [given, sent] : table) {
    for (const char* channel : {"ollama", "vllm"}) {
      auto r = request_to(runtime.port(), channel);
      r.max_tokens = given;
      ASSERT_TRUE(dispatch_local_request(r).ok());
      const json body = json::parse(runtime.last().body);
      // The two forms keep the limit in different places, so the lookup follows the channel.
      const json& limit = std::string(channel) == "ollama" ? body["options"]["num_predict"] : body["max_tokens"];
      EXPECT_EQ(limit, sent) << channel << " maxTokens " << (given ? std::to_string(*given) : "absent");
    }
  }
}

TEST(LocalDispatch, SendsPromptAndModelExactlyAsGiven) {
  FakeRuntime runtime;
  // The nul is added as a one-character string because a plain literal would end there when
  // converted. The last prompt is 10 MiB, to show that long prompts are not cut.
  const std::vector<std::string> prompts = {
      "  leading and trailing  \n", "quote \" backslash \\ tab \t nul " + std::string(1, '\0') + " end",
      "\xC3\xBC\xE2\x80\x8B\xF0\x9F\x98\x80 </script>", "", std::string(10 * 1024 * 1024, 'p')};
  for (const auto& prompt : prompts) {
    auto r = request_to(runtime.port(), "lmstudio", prompt);
    // The four short prompts go with an empty model name and the 10 MiB one with a name holding a
    // colon, a slash and a space.
    r.model = prompt.size() < 100 ? "" : "Model:With/Odd Chars";
    ASSERT_TRUE(dispatch_local_request(r).ok());
    const std::string raw = runtime.last().body;
    const json body = json::parse(raw);
    EXPECT_EQ(body["messages"][0]["content"], prompt);
    EXPECT_EQ(body["model"], r.model);
    // Parsing would turn an escaped ü into the same text, so only the raw body can show how it was
    // written. Of the prompts, just the third contains this byte.
    if (prompt.find('\xC3') != std::string::npos) {
      EXPECT_NE(raw.find("\xC3\xBC"), std::string::npos) << "UTF-8 is written as is, not escaped";
    }
  }
}

TEST(LocalDispatch, TakesCountsAndTextOnlyFromTheRightTypes) {
  FakeRuntime runtime;
  struct Case {
    const char* channel;
    std::string answer;
    // The expected total is the sum of the two counts, whatever total the server claims.
    std::uint64_t prompt, completion, total;
    std::string text;
  };
  // A value of the wrong type or in the wrong place counts as 0 or as empty text and is never an
  // error. Worked cases: 5 and 7 give 12 although the server says 99; 18446744073709551615 plus 2
  // stays at that maximum instead of wrapping to 1; a null first choice gives no text even though
  // the second has one.
  const std::vector<Case> cases = {
      {"ollama", R"({"prompt_eval_count":12,"eval_count":30,"message":{"role":"assistant","content":"Hello"}})", 12, 30,
       42, "Hello"},
      {"ollama", R"({"prompt_eval_count":"12","eval_count":-3,"message":{"content":7}})", 0, 0, 0, ""},
      {"ollama", R"({"prompt_eval_count":12.5,"eval_count":null,"message":"text"})", 0, 0, 0, ""},
      {"ollama", R"({"prompt_eval_count":1.0,"eval_count":1e2,"message":{"content":"  as is \n"}})", 0, 0, 0,
       "  as is \n"},
      {"ollama", R"({"choices":[{"message":{"content":"wrong form"}}]})", 0, 0, 0, ""},
      {"vllm",
       R"({"choices":[{"message":{"content":"A"}},{"message":{"content":"B"}}],"usage":{"prompt_tokens":5,"completion_tokens":7,"total_tokens":99}})",
       5, 7, 12, "A"},
      {"vllm", R"({"choices":[]})", 0, 0, 0, ""},
      {"vllm", R"({"choices":{"message":{"content":"not a list"}},"usage":[]})", 0, 0, 0, ""},
      {"vllm", R"({"choices":[null,{"message":{"content":"second"}}]})", 0, 0, 0, ""},
      {"vllm", R"({"choices":[{"message":{"content":null}}],"usage":{"prompt_tokens":0,"completion_tokens":3}})", 0, 3,
       3, ""},
      {"vllm", R"({"message":{"content":"wrong form"},"prompt_eval_count":4})", 0, 0, 0, ""},
      {"vllm", R"([1,2,3])", 0, 0, 0, ""},
      {"vllm", R"("just a string")", 0, 0, 0, ""},
      {"vllm", R"({"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":2}})", 18446744073709551615u, 2,
       18446744073709551615u, ""},
      {"vllm", R"({"usage":{"prompt_tokens":18446744073709551616,"completion_tokens":-1}})", 0, 0, 0, ""},
      {"vllm", R"({"choices":[[{"message":{"content":"one level too deep"}}]],"x":{"usage":{"prompt_tokens":9}}})", 0,
       0, 0, ""},
      {"vllm", R"({"choices":[{"message":{"content":["A"]}}],"usage":{"prompt_tokens":{"n":1}}})", 0, 0, 0, ""},
      {"ollama", R"({"nested":{"message":{"content":"deep"}},"x":[{"prompt_eval_count":3}],"eval_count":[5]})", 0, 0, 0,
       ""},
      // Of repeated keys the last one counts.
      {"vllm", R"({"choices":[{"message":{"content":"A"}}],"choices":[]})", 0, 0, 0, ""},
      {"vllm", R"({"choices":[{"message":{"content":"A"},"message":{"content":"B"}}]})", 0, 0, 0, "B"},
      {"vllm", R"({"usage":{"prompt_tokens":5},"usage":{"completion_tokens":2}})", 0, 2, 2, ""},
      {"ollama", R"({"message":{"content":"a","content":"b"},"eval_count":1,"eval_count":"x","prompt_eval_count":4})",
       4, 0, 4, "b"},
      {"ollama", R"({"message":{"content":"x"},"message":{"role":"assistant"}})", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    runtime.answer(c.answer);
    auto result = dispatch_local_request(request_to(runtime.port(), c.channel));
    ASSERT_TRUE(result.ok()) << result.error();
    // Channel and model are those of the request, as none of the answers above names them.
    EXPECT_EQ(result->channel, c.channel);
    EXPECT_EQ(result->model, "llama3");
    EXPECT_EQ(result->prompt_tokens, c.prompt);
    EXPECT_EQ(result->completion_tokens, c.completion);
    EXPECT_EQ(result->total_tokens, c.total);
    EXPECT_EQ(result->text, c.text);
  }
}

TEST(LocalDispatch, WritesTheResultWithItsKeysInOrder) {
  corvella::DispatchResult r{"ollama", "llama3", 12, 30, 42, "Hi \xC3\xBC"};
  EXPECT_EQ(
      corvella::to_json(r).dump(),
      "{\"channel\":\"ollama\",\"model\":\"llama3\",\"promptTokens\":12,\"completionTokens\":30,\"totalTokens\":42,"
      "\"text\":\"Hi \xC3\xBC\"}");
}

TEST(LocalDispatch, ReportsServerAndAnswerFailures) {
  FakeRuntime runtime;
  const std::string port = std::to_string(runtime.port());
  struct Case {
    std::string answer;
    int status;
    // Either the whole message or, when it ends in ": ", just the fixed part before the parser's
    // own description.
    std::string error_start;
  };
  // The status is judged before the body: the 500 case carries valid JSON and still reports only
  // its status. With status 200 the body must be one complete document, so cut, empty and trailing
  // text are refused.
  const std::vector<Case> cases = {
      {R"({"choices":[]})", 500, "Local model error: 500"},
      {"not found", 404, "Local model error: 404"},
      {"{}", 302, "Local model error: 302"},  // a redirect without a Location is just a status
      {"not json", 200, "Bad response from local model: "},
      {R"({"choices": [{"message": {"content": "cut)", 200, "Bad response from local model: "},
      {"", 200, "Bad response from local model: "},
      {std::string(100000, '['), 200, "Bad response from local model: the JSON is nested more than 256 levels deep"},
      {[] {
         // Builds 300 objects inside each other, properly closed, so depth is the only fault. The
         // row before it does the same check with arrays.
         std::string deep;
         for (int i = 0; i < 300; ++i) deep += "{\"choices\":";
         return deep + "1" + std::string(300, '}');
       }(),
       200, "Bad response from local model: the JSON is nested more than 256 levels deep"},
      {R"({"choices":[]} trailing)", 200, "Bad response from local model: "},
  };
  for (const auto& c : cases) {
    runtime.answer(c.answer, c.status);
    auto result = dispatch_local_request(request_to(runtime.port(), "lmstudio"));
    ASSERT_FALSE(result.ok()) << c.answer.substr(0, 40);
    EXPECT_EQ(result.error().rfind(c.error_start, 0), 0u) << result.error();
    // The ending of the expected text picks the check: a prefix must be followed by something,
    // while "Local model error: 500" must be the entire message.
    if (c.error_start.ends_with(": ")) {
      EXPECT_GT(result.error().size(), c.error_start.size()) << "the reader's description follows";
    } else {
      EXPECT_EQ(result.error(), c.error_start);
    }
  }
}

TEST(LocalDispatch, RefusesBlockedPortsWithoutSendingAnything) {
  Listener untouched;
  struct Case {
    std::uint16_t port;
    std::vector<std::uint16_t> custom;
    std::string error;
  };
  // Port 22 stays "standard blocked" even when the caller lists it too, so the built-in rule is
  // named first. In the last row the blocked port is second in the list, which shows that more
  // than the first entry is compared.
  const std::vector<Case> cases = {
      {22, {}, "Blocked by Zeri Durevava: Port 22 is standard blocked"},
      {22, {22}, "Blocked by Zeri Durevava: Port 22 is standard blocked"},
      {8888, {}, "Blocked by Zeri Durevava: Port 8888 is high-risk"},
      {untouched.port(),
       {1, untouched.port()},
       "Blocked by Zeri Durevava: Port " + std::to_string(untouched.port()) + " is user-blocked"},
  };
  for (const auto& c : cases) {
    for (const char* channel : {"ollama", "lmstudio"}) {
      auto r = request_to(c.port, channel);
      r.custom_blocklist = c.custom;
      auto result = dispatch_local_request(r);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // The last row aims at this listener's own port, so a connection made before the policy check
  // would show up here.
  EXPECT_FALSE(untouched.touched());
}

TEST(LocalDispatch, ReportsAnUnreachableRuntime) {
  Gate release;
  LoopbackServer redirecting;
  redirecting.routes().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    // Status 307 keeps the method and body, so the client would repeat the POST to port 25; the
    // policy has to be applied to the redirect's target as well.
    res.set_redirect("http://127.0.0.1:25/v1/chat/completions", 307);
  });
  redirecting.routes().Post("/api/chat", [&](const httplib::Request&, httplib::Response& res) {
    // Holds the answer back for as long as the gate is shut, which lets the 300 ms limit below run
    // out.
    release.wait();
    res.set_content("{}", "application/json");
  });
  LoopbackServer huge;
  const std::string chunk(1 << 20, '[');
  huge.routes().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        100u * chunk.size(), "application/json",
        [&](std::size_t, std::size_t, httplib::DataSink& sink) { return sink.write(chunk.data(), chunk.size()); });
  });
  redirecting.start();
  huge.start();
  // Declared after the servers and the gate, so it is destroyed before them at the end of the
  // scope, including when an ASSERT returns early.
  corvella::test::OpenOnExit opener{release};

  const auto nothing = corvella::test::closed_port();
  const std::string at_nothing = "Local model unreachable on port " + std::to_string(nothing) + ": ";
  auto refused = dispatch_local_request(request_to(nothing, "ollama"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind(at_nothing, 0), 0u) << refused.error();
  // The reason comes from the network layer and can differ by platform, so the test only requires
  // that there is one.
  EXPECT_GT(refused.error().size(), at_nothing.size());

  auto port_zero = dispatch_local_request(request_to(0, "vllm"));  // passes the policy, connects nowhere
  ASSERT_FALSE(port_zero.ok());
  EXPECT_EQ(port_zero.error().rfind("Local model unreachable on port 0: ", 0), 0u) << port_zero.error();

  const std::string at_redirecting = "Local model unreachable on port " + std::to_string(redirecting.port()) + ": ";
  auto redirected = dispatch_local_request(request_to(redirecting.port(), "vllm"));
  ASSERT_FALSE(redirected.ok());
  EXPECT_EQ(redirected.error(), at_redirecting + "Blocked by Zeri Durevava on redirect: Port 25 is standard blocked");

  // Only the total time is shortened, to keep the test quick; the other limits keep their
  // defaults.
  auto slow = dispatch_local_request(request_to(redirecting.port(), "ollama"), {.total = 300ms});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().rfind(at_redirecting + "Operation timed out", 0), 0u) << slow.error();

  auto flood = dispatch_local_request(request_to(huge.port(), "tgwui"));
  ASSERT_FALSE(flood.ok());
  // The body is nothing but opening brackets, yet the size is reported and not the depth: the
  // limit applies while receiving, before the JSON is read.
  EXPECT_EQ(flood.error(), "Local model unreachable on port " + std::to_string(huge.port()) +
                               ": the response body is larger than 16 MiB");
}

TEST(UnloadLocalModel, AsksOllamaToDropTheModel) {
  FakeRuntime runtime;
  // This is not JSON, so success shows that the status alone decides; the 404 below fails although
  // its body is valid.
  runtime.answer("this body is never read");
  auto unloaded = unload_local_model("ollama", runtime.port(), "llama3:8b");
  ASSERT_TRUE(unloaded.ok()) << unloaded.error();
  EXPECT_TRUE(unloaded.value());
  const Seen seen = runtime.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/api/generate");
  EXPECT_EQ(seen.content_type, "application/json");
  EXPECT_EQ(seen.body, R"({"keep_alive":0,"model":"llama3:8b"})");

  runtime.answer("{}", 404);
  auto refused = unload_local_model("ollama", runtime.port(), "llama3");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Ollama refused the unload: 404");
}

TEST(UnloadLocalModel, OnlyOllamaIsAskedAndOnlyOnAllowedPorts) {
  Listener untouched;
  for (const char* channel : {"lmstudio", "vllm", "tgwui", "Ollama", ""}) {
    // Port 22 would be refused by the policy and the other port has a listener, so a plain false
    // for both means that neither check nor connection took place. The explicit type on 22 gives
    // both elements one type, which the braced list needs.
    for (std::uint16_t port : {std::uint16_t{22}, untouched.port()}) {
      auto result = unload_local_model(channel, port, "m");
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_FALSE(result.value());
    }
  }
  EXPECT_FALSE(untouched.touched());

  // For the exact id the policy does apply, and its refusal is an error, not a false.
  auto blocked = unload_local_model("ollama", 25, "m");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Blocked by Zeri Durevava: Port 25 is standard blocked");

  const auto nothing = corvella::test::closed_port();
  const std::string prefix = "Could not reach Ollama on port " + std::to_string(nothing) + ": ";
  auto unreachable = unload_local_model("ollama", nothing, "m");
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().rfind(prefix, 0), 0u) << unreachable.error();
  EXPECT_GT(unreachable.error().size(), prefix.size());
}

}  // namespace
