// Streamed dispatch against stand-ins on loopback that send chunked answers: every
// cloud provider and local runtime form, in 1-byte chunks and in one, cut short,
// stalled, redirected; cancelled before the connection, mid-stream and after the end;
// and a thousand cancelled streams that leave no thread, socket or entry behind.
#include <gtest/gtest.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent_dispatch.h"
#include "fake_credential_store.h"
#include "local_dispatch.h"
#include "loopback.h"
#include "stream_registry.h"

namespace {

using corvella::AgentRequest;
using corvella::CancelSignal;
using corvella::CloudSettings;
using corvella::DispatchResult;
using corvella::Expected;
using corvella::Failure;
using corvella::HttpLimits;
using corvella::LocalDispatchRequest;
using corvella::StreamDelta;
using corvella::StreamHooks;
using corvella::test::Gate;
using corvella::test::Listener;
using corvella::test::LoopbackServer;
using corvella::test::OpenOnExit;
using namespace std::chrono_literals;

const std::string kKey = "sk-test-0123456789abcdef";

// The same key for every provider.
struct MapKeys : corvella::test::FakeKeys {
  MapKeys() {
    for (const char* provider : {"openai", "anthropic", "grok", "google", "mistral", "deepseek"}) keys[provider] = kKey;
  }
};

// The wire forms, each an answer "Hello é" with 9 prompt and 21 completion tokens.
std::string chat_sse() {
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"Hel\"}}],\"usage\":null}\n\n"
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"lo \u00e9\"}}],\"usage\":null}\n\n"
         "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":21}}\n\n"
         "data: [DONE]\n\n";
}
std::string anthropic_sse() {
  return "event: message_start\ndata: "
         "{\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":9,\"output_tokens\":1}}}\n\n"
         "event: content_block_start\ndata: "
         "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
         "event: ping\ndata: {\"type\":\"ping\"}\n\n"
         "event: content_block_delta\ndata: "
         "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n"
         "event: content_block_delta\ndata: "
         "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"lo \u00e9\"}}\n\n"
         "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
         "event: message_delta\ndata: "
         "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":21}}\n\n"
         "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}
std::string ollama_ndjson() {
  return "{\"message\":{\"role\":\"assistant\",\"content\":\"Hel\"},\"done\":false}\n"
         "{\"message\":{\"role\":\"assistant\",\"content\":\"lo \u00e9\"},\"done\":false}\n"
         "{\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true,\"prompt_eval_count\":9,\"eval_count\":"
         "21}\n";
}

// A stand-in that answers every POST with `body`, chunked: in pieces of `piece`
// bytes (0: one chunk), then as `end` says.
struct StandIn {
  enum class End { Clean, Drop, Stall, Trickle };
  LoopbackServer server;
  std::string body;
  std::size_t piece = 0;
  std::size_t send_first = std::string::npos;  // bytes sent before `end` applies to the rest
  End end = End::Clean;
  int status = 200;
  std::string redirect_to;
  Gate gate;
  std::mutex mutex;
  std::vector<httplib::Request> seen;
  std::atomic<int> left{0};  // connections the stand-in saw closed under it
  bool record = true;        // keep every request in `seen`

  StandIn() {
    server.routes().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (record) {
        std::lock_guard lock(mutex);
        seen.push_back(req);
      }
      if (!redirect_to.empty()) {
        res.status = 307;
        res.set_header("Location", redirect_to);
        return;
      }
      res.status = status;
      if (status != 200) {
        res.set_content("{\"error\":\"no\"}", "application/json");
        return;
      }
      res.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
        const std::size_t first = std::min(send_first, body.size());
        const std::size_t step = piece == 0 ? std::max<std::size_t>(first, 1) : piece;
        for (std::size_t i = 0; i < first; i += step)
          if (!sink.write(body.data() + i, std::min(step, first - i))) return false;
        switch (end) {
          case End::Drop:
            return false;  // the connection goes without the closing chunk
          case End::Stall:
            gate.wait();
            break;
          case End::Trickle:
            // Comments keep the stream alive and show when the client has gone.
            for (;;) {
              std::this_thread::sleep_for(2ms);
              if (!sink.write(": ping\n\n", 8)) {
                ++left;
                return false;
              }
            }
          case End::Clean:
            if (first < body.size() && !sink.write(body.data() + first, body.size() - first)) return false;
            break;
        }
        sink.done();
        return true;
      });
    });
    server.start();
  }

  httplib::Request last() {
    std::lock_guard lock(mutex);
    return seen.empty() ? httplib::Request{} : seen.back();
  }
  CloudSettings settings() const {
    const std::string u = server.url("");
    return {u + "/openai", u + "/anthropic", u + "/xai", u + "/google", u + "/mistral", u + "/deepseek"};
  }
};

struct Collected {
  std::mutex mutex;
  std::string text;
  std::vector<std::string> deltas;
  std::condition_variable cv;

  StreamHooks hooks(std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>()) {
    return {[this](const StreamDelta& d) {
              std::lock_guard lock(mutex);
              if (d.kind == StreamDelta::Kind::Text) text.append(d.text);
              deltas.push_back(corvella::delta_json(d));
              cv.notify_all();
            },
            std::move(cancel)};
  }
  void wait_for_any() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return !deltas.empty(); });
  }
};

AgentRequest cloud(const std::string& provider, std::optional<StreamHooks> hooks) {
  AgentRequest r;
  r.channel = "dream";
  r.provider = provider;
  r.model = "m-1";
  r.prompt = "Hello";
  r.max_tokens = 1000;
  r.signature = "sig";
  r.public_key = "pk";
  r.stream = std::move(hooks);
  return r;
}

LocalDispatchRequest local(const std::string& runtime, std::uint16_t port, std::optional<StreamHooks> hooks) {
  LocalDispatchRequest r;
  r.channel = runtime;
  r.port = port;
  r.model = "llama3";
  r.prompt = "Hello";
  r.stream = std::move(hooks);
  return r;
}

void expect_answer(const Expected<DispatchResult>& result, Collected& got) {
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->text, "Hello \u00e9");
  EXPECT_EQ(result->prompt_tokens, 9u);
  EXPECT_EQ(result->completion_tokens, 21u);
  EXPECT_EQ(result->total_tokens, 30u);
  EXPECT_EQ(got.text, result->text);  // the deltas add up to the answer
  EXPECT_EQ(got.deltas.back(), R"({"usage":{"completionTokens":21,"promptTokens":9}})");
}

TEST(StreamDispatch, EveryCloudProviderStreamsInItsWireFormWhateverTheChunks) {
  struct Row {
    std::string provider, path, stream_keys;
    bool messages;
  };
  const std::string with_usage = R"(,"stream":true,"stream_options":{"include_usage":true}})";
  const std::string plain = R"(,"stream":true})";
  const Row rows[] = {
      {"openai", "/openai/v1/chat/completions", with_usage, false},
      {"anthropic", "/anthropic/v1/messages", plain, true},
      {"grok", "/xai/v1/chat/completions", with_usage, false},
      {"google", "/google/v1beta/openai/chat/completions", with_usage, false},
      {"mistral", "/mistral/v1/chat/completions", plain, false},
      {"deepseek", "/deepseek/chat/completions", with_usage, false},
  };
  StandIn stand_in;
  MapKeys keys;
  for (const Row& row : rows) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{0}}) {
      SCOPED_TRACE(row.provider + (piece ? " in 1-byte chunks" : " in one chunk"));
      stand_in.body = row.messages ? anthropic_sse() : chat_sse();
      stand_in.piece = piece;
      Collected got;
      auto result = corvella::dispatch_agent_request(cloud(row.provider, got.hooks()), keys, stand_in.settings());
      expect_answer(result, got);
      const httplib::Request seen = stand_in.last();
      EXPECT_EQ(seen.path, row.path);
      // The 500-token cap and the body's key order hold; only the stream keys are added.
      EXPECT_EQ(seen.body,
                R"({"max_tokens":500,"messages":[{"content":"Hello","role":"user"}],"model":"m-1")" + row.stream_keys);
      EXPECT_EQ(seen.get_header_value(row.messages ? "x-api-key" : "Authorization"),
                row.messages ? kKey : "Bearer " + kKey);
      EXPECT_EQ(seen.get_header_value("X-Agent-Signature"), "sig");
      EXPECT_EQ(seen.get_header_value("X-Agent-Public-Key"), "pk");
      if (piece == 1) EXPECT_GE(got.deltas.size(), 3u);
    }
  }
}

TEST(StreamDispatch, WithoutHooksTheRequestIsTheUnstreamedOne) {
  StandIn stand_in;
  stand_in.body = R"({"choices":[{"message":{"content":"whole"}}]})";
  MapKeys keys;
  auto result = corvella::dispatch_agent_request(cloud("openai", std::nullopt), keys, stand_in.settings());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->text, "whole");
  EXPECT_EQ(stand_in.last().body, R"({"max_tokens":500,"messages":[{"content":"Hello","role":"user"}],"model":"m-1"})");
}

TEST(StreamDispatch, EveryLocalRuntimeStreamsInItsWireFormWhateverTheChunks) {
  StandIn stand_in;
  for (const std::string runtime : {"ollama", "lmstudio", "vllm", "tgwui"}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{0}}) {
      SCOPED_TRACE(runtime + (piece ? " in 1-byte chunks" : " in one chunk"));
      const bool ollama = runtime == "ollama";
      stand_in.body = ollama ? ollama_ndjson() : chat_sse();
      stand_in.piece = piece;
      Collected got;
      auto result = corvella::dispatch_local_request(local(runtime, stand_in.server.port(), got.hooks()));
      expect_answer(result, got);
      const httplib::Request seen = stand_in.last();
      EXPECT_EQ(seen.path, ollama ? "/api/chat" : "/v1/chat/completions");
      EXPECT_EQ(
          seen.body,
          ollama
              ? R"({"messages":[{"content":"Hello","role":"user"}],"model":"llama3","options":{"num_predict":200},"stream":true})"
              : R"({"max_tokens":200,"messages":[{"content":"Hello","role":"user"}],"model":"llama3","stream":true,"stream_options":{"include_usage":true}})");
    }
  }
}

TEST(StreamDispatch, AStreamCutShortIsAnErrorNeverAShortAnswer) {
  StandIn stand_in;
  MapKeys keys;
  const std::string body = chat_sse();
  const std::size_t before_done = body.find("data: [DONE]");
  struct Row {
    const char* name;
    StandIn::End end;
    std::size_t first;
    std::string cloud_error, local_error;  // prefixes
  };
  const std::string port = std::to_string(stand_in.server.port());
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
    stand_in.body = row.end == StandIn::End::Clean ? body.substr(0, row.first) : body;
    stand_in.send_first = row.first;
    stand_in.end = row.end;
    stand_in.piece = 1;
    Collected a, b;
    auto cloud_result = corvella::dispatch_agent_request(cloud("openai", a.hooks()), keys, stand_in.settings());
    ASSERT_FALSE(cloud_result.ok());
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
  EXPECT_EQ(got.text, "Hel");
  EXPECT_GE(elapsed, 250ms);  // libcurl's clock may fire a hair early
  EXPECT_LT(elapsed, 3s);
}

TEST(StreamDispatch, ARedirectedStreamIsJudgedAtEveryHop) {
  StandIn target;
  target.body = chat_sse();
  target.piece = 1;
  StandIn hop;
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
  settings.openai_base_url = "http://127.0.0.1:" + std::to_string(blocked.port());
  auto result = corvella::dispatch_agent_request(request, keys, settings);
  EXPECT_EQ(result.error().rfind("Blocked by Zeri Durevava: ", 0), 0u) << result.error();
  EXPECT_FALSE(blocked.touched());
}

TEST(StreamDispatch, CancelledBeforeTheConnectionNothingIsSent) {
  Listener listener;
  MapKeys keys;
  auto signal = std::make_shared<CancelSignal>();
  signal->cancel();
  Collected got;
  CloudSettings settings;
  settings.openai_base_url = "http://127.0.0.1:" + std::to_string(listener.port());
  auto result = corvella::dispatch_agent_request(cloud("openai", got.hooks(signal)), keys, settings);
  EXPECT_EQ(result.error(), "Request cancelled");
  auto local_result = corvella::dispatch_local_request(local("ollama", listener.port(), got.hooks(signal)));
  EXPECT_EQ(local_result.error(), "Request cancelled");
  EXPECT_FALSE(listener.touched());
}

TEST(StreamDispatch, CancelledMidStreamTheConnectionClosesAndTheCallSaysSo) {
  for (const bool cloud_call : {true, false}) {
    SCOPED_TRACE(cloud_call ? "cloud" : "local");
    StandIn stand_in;
    stand_in.body = chat_sse();
    stand_in.send_first = stand_in.body.find("\n\n") + 2;
    stand_in.end = StandIn::End::Trickle;
    MapKeys keys;
    Collected got;
    auto signal = std::make_shared<CancelSignal>();
    Expected<DispatchResult> result = Failure{"not run"};
    std::thread call([&] {
      // A limit well short of the default: a cancel that is not heard ends as a time-out.
      const HttpLimits limits{10s, 16 * 1024 * 1024};
      result =
          cloud_call
              ? corvella::dispatch_agent_request(cloud("openai", got.hooks(signal)), keys, stand_in.settings(), limits)
              : corvella::dispatch_local_request(local("vllm", stand_in.server.port(), got.hooks(signal)), limits);
    });
    got.wait_for_any();
    signal->cancel();
    call.join();
    EXPECT_EQ(result.error(), "Request cancelled");
    EXPECT_EQ(got.text, "Hel");
    // The stand-in sees its connection go (its next write fails).
    for (int i = 0; i < 2500 && stand_in.left == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(stand_in.left, 1);
  }
}

TEST(StreamRegistry, EntriesLiveExactlyAsLongAsTheirRequest) {
  corvella::StreamRegistry registry;
  EXPECT_FALSE(registry.cancel("a"));  // nothing in flight
  auto a = registry.open("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(registry.open("a"), nullptr);  // one request per id at a time
  auto b = registry.open("b");
  EXPECT_EQ(registry.in_flight(), 2u);
  EXPECT_TRUE(registry.cancel("a"));
  EXPECT_TRUE(a->cancelled());
  EXPECT_FALSE(b->cancelled());
  EXPECT_TRUE(registry.close("a", a));   // it was cancelled
  EXPECT_FALSE(registry.close("b", b));  // it ran to its end
  EXPECT_FALSE(registry.cancel("a"));    // after the end: nothing to cancel
  EXPECT_FALSE(registry.cancel("b"));
  EXPECT_EQ(registry.in_flight(), 0u);
  auto again = registry.open("a");  // the id is free again, and the new entry is not cancelled
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->cancelled());
}

TEST(StreamRegistry, StreamIdsAreShortPlainTokens) {
  const std::string max(64, 'a');
  struct Row {
    std::string id;
    bool ok;
  };
  const Row rows[] = {
      {"a", true},    {"Az09_-", true}, {max, true},    {"", false},       {max + "a", false},
      {"a b", false}, {"a.b", false},   {"a/b", false}, {"\u00e9", false}, {std::string("a\0b", 3), false},
      {"a:b", false}};
  for (const Row& row : rows) EXPECT_EQ(corvella::valid_stream_id(row.id), row.ok) << row.id;
}

TEST(StreamDispatch, CancelAfterTheEndFindsNothingAndTheAnswerStands) {
  StandIn stand_in;
  stand_in.body = chat_sse();
  corvella::StreamRegistry registry;
  auto signal = registry.open("s1");
  Collected got;
  auto result = corvella::dispatch_local_request(local("lmstudio", stand_in.server.port(), got.hooks(signal)));
  EXPECT_FALSE(registry.close("s1", signal));
  expect_answer(result, got);
  EXPECT_FALSE(registry.cancel("s1"));
}

std::size_t entries(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(StreamDispatch, AThousandCancelledStreamsLeaveNothingBehind) {
  StandIn stand_in;
  stand_in.body = chat_sse();
  stand_in.send_first = stand_in.body.find("\n\n") + 2;
  stand_in.end = StandIn::End::Trickle;
  stand_in.record = false;
  corvella::StreamRegistry registry;

  // The canceller: a thread of its own, as the page's cancel comes from the main thread.
  std::mutex mutex;
  std::condition_variable cv;
  std::string pending;
  bool stop = false;
  std::thread canceller([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return stop || !pending.empty(); });
      if (stop) return;
      registry.cancel(pending);
      pending.clear();
    }
  });

  auto one = [&](int i) {
    const std::string id = "s-" + std::to_string(i);
    auto signal = registry.open(id);
    StreamHooks hooks{[&, id, asked = false](const StreamDelta&) mutable {
                        if (asked) return;
                        asked = true;
                        std::lock_guard lock(mutex);
                        pending = id;
                        cv.notify_all();
                      },
                      signal};
    auto result = corvella::dispatch_local_request(local("lmstudio", stand_in.server.port(), std::move(hooks)));
    const bool cancelled = registry.close(id, signal);
    return cancelled && !result.ok() && result.error() == "Request cancelled";
  };
  ASSERT_TRUE(one(-1));  // warm-up: the server's pool, libcurl's global state
  for (int i = 0; i < 50 && stand_in.left < 1; ++i) std::this_thread::sleep_for(10ms);

  auto settle = [&](std::size_t fds, std::size_t threads) {
    for (int i = 0; i < 500; ++i) {
      if (entries("/proc/self/fd") <= fds && entries("/proc/self/task") <= threads) return;
      std::this_thread::sleep_for(10ms);
    }
  };
  const std::size_t fds = entries("/proc/self/fd");
  const std::size_t threads = entries("/proc/self/task");
#ifdef __GLIBC__
  const std::size_t heap = mallinfo2().uordblks;
#endif
  int cancelled = 0;
  for (int i = 0; i < 1000; ++i) cancelled += one(i) ? 1 : 0;
  EXPECT_EQ(cancelled, 1000);
  EXPECT_EQ(registry.in_flight(), 0u);
  settle(fds, threads);
  EXPECT_EQ(entries("/proc/self/fd"), fds);
  EXPECT_EQ(entries("/proc/self/task"), threads);
#ifdef __GLIBC__
  // What 1000 streams would hold if each left even a few hundred bytes.
  EXPECT_LT(mallinfo2().uordblks, heap + 256 * 1024);
#endif
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  cv.notify_all();
  canceller.join();
}

}  // namespace
