// What the streamed dispatch tests share: the wire forms of one answer, a stand-in on
// loopback that sends them chunked, and a collector of the deltas.
#pragma once

#include <gtest/gtest.h>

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

namespace stream_dispatch_test {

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

// Tests compare the sent headers with this value exactly, bare or after "Bearer ".
inline const std::string kKey = "sk-test-0123456789abcdef";

// The same key for every provider.
struct MapKeys : corvella::test::FakeKeys {
  MapKeys() {
    for (const char* provider : {"openai", "anthropic", "grok", "google", "mistral", "deepseek"}) keys[provider] = kKey;
  }
};

// The wire forms, each an answer "Hello é" with 9 prompt and 21 completion tokens.
inline std::string chat_sse() {
  // The text is split over two events and the counts come in a later event whose choices list is
  // empty, so a reader that finished at the last text would miss them. The null usage in the first
  // two events has to be read as no counts yet.
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"Hel\"}}],\"usage\":null}\n\n"
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"lo \u00e9\"}}],\"usage\":null}\n\n"
         "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":21}}\n\n"
         "data: [DONE]\n\n";
}
inline std::string anthropic_sse() {
  // The counts are spread over two events: message_start gives 9 input tokens and a provisional 1
  // output token, and message_delta later gives 21. The answer must report 21, neither 1 nor the
  // sum 22.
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
inline std::string ollama_ndjson() {
  // One JSON object per line, with no blank lines and no [DONE]. The object with done set to true
  // ends the answer; its content is empty and it carries both counts.
  return "{\"message\":{\"role\":\"assistant\",\"content\":\"Hel\"},\"done\":false}\n"
         "{\"message\":{\"role\":\"assistant\",\"content\":\"lo \u00e9\"},\"done\":false}\n"
         "{\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true,\"prompt_eval_count\":9,\"eval_count\":"
         "21}\n";
}

// A stand-in that answers every POST with `body`, chunked: in pieces of `piece`
// bytes (0: one chunk), then as `end` says.
struct StandIn {
  // What follows the first `send_first` bytes: Clean sends the rest and closes the body, Drop ends
  // without the closing chunk, Stall waits on `gate`, and Trickle sends SSE comments until a write
  // fails.
  enum class End { Clean, Drop, Stall, Trickle };
  LoopbackServer server;
  std::string body;
  std::size_t piece = 0;
  std::size_t send_first = std::string::npos;  // bytes sent before `end` applies to the rest
  End end = End::Clean;
  int status = 200;
  std::string redirect_to;
  // Holds the handler in the Stall case. A test that picks Stall has to open it, or the handler
  // never returns.
  Gate gate;
  // Guards `seen`, which the handler appends to and last() reads. The settings above are read
  // without it, so change them only between requests.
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
      // Judged before `status` and `body`, but after recording, so a redirected request still
      // shows up in `seen`. A 307 keeps the method and body, so the next hop receives the same
      // POST.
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
      // The provider reads `body`, `piece` and `end` through `this` while it sends, so they have
      // to stay unchanged until the answer is over.
      res.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
        // With the default npos this is the whole body, and nothing is left for `end` to send.
        const std::size_t first = std::min(send_first, body.size());
        // For a 30-byte `first`, a `piece` of 1 makes 30 writes and a `piece` of 0 makes one write
        // of 30. The floor of 1 keeps the step positive when `first` is 0.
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
              // The 8 is the length of the comment with its two line feeds. A failed write is how
              // the handler learns that the client closed the connection.
              if (!sink.write(": ping\n\n", 8)) {
                ++left;
                return false;
              }
            }
          case End::Clean:
            // The rest goes out in one write, whatever `piece` says.
            if (first < body.size() && !sink.write(body.data() + first, body.size() - first)) return false;
            break;
        }
        // Sends the closing chunk. A stalled answer also comes here once the gate opens, so its
        // body then ends properly although the rest was never sent.
        sink.done();
        return true;
      });
    });
    server.start();
  }

  // Returns a copy made under the lock, or an empty request if none was recorded.
  httplib::Request last() {
    std::lock_guard lock(mutex);
    return seen.empty() ? httplib::Request{} : seen.back();
  }
  // Each provider gets its own path prefix on the one server, so the path of a recorded request
  // shows which base URL was used. The values are positional and must follow the field order of
  // CloudSettings.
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

  // The callback keeps `this`, so the collector has to outlive the request. Nothing is reset
  // between requests: a second one with the same collector adds to the text of the first.
  StreamHooks hooks(std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>()) {
    return {[this](const StreamDelta& d) {
              std::lock_guard lock(mutex);
              // Other kinds, such as the usage delta, are kept in `deltas` alone, so that `text`
              // can be compared with the answer's text.
              if (d.kind == StreamDelta::Kind::Text) text.append(d.text);
              deltas.push_back(corvella::delta_json(d));
              cv.notify_all();
            },
            std::move(cancel)};
  }
  void wait_for_any() {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so a delta that came before the call is not missed.
    // There is no time limit.
    cv.wait(lock, [&] { return !deltas.empty(); });
  }
};

inline AgentRequest cloud(const std::string& provider, std::optional<StreamHooks> hooks) {
  AgentRequest r;
  r.channel = "dream";
  r.provider = provider;
  r.model = "m-1";
  r.prompt = "Hello";
  // Above the 500 that the tests expect in the sent body, so the cap is seen to work.
  r.max_tokens = 1000;
  r.signature = "sig";
  r.public_key = "pk";
  r.stream = std::move(hooks);
  return r;
}

// Sets no token limit, so the 200 expected in the sent body comes from the dispatch itself.
inline LocalDispatchRequest local(const std::string& runtime, std::uint16_t port, std::optional<StreamHooks> hooks) {
  LocalDispatchRequest r;
  r.channel = runtime;
  r.port = port;
  r.model = "llama3";
  r.prompt = "Hello";
  r.stream = std::move(hooks);
  return r;
}

// Reads the collector without its lock, so call it after the dispatch has returned. A failed
// ASSERT leaves this helper only; the calling test goes on.
inline void expect_answer(const Expected<DispatchResult>& result, Collected& got) {
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->text, "Hello \u00e9");
  EXPECT_EQ(result->prompt_tokens, 9u);
  EXPECT_EQ(result->completion_tokens, 21u);
  // No wire form carries a total: 30 has to be worked out as 9 + 21.
  EXPECT_EQ(result->total_tokens, 30u);
  EXPECT_EQ(got.text, result->text);  // the deltas add up to the answer
  EXPECT_EQ(got.deltas.back(), R"({"usage":{"completionTokens":21,"promptTokens":9}})");
}

}  // namespace stream_dispatch_test
