// Streamed dispatch against stand-ins on loopback that send chunked answers: every
// cloud provider and local runtime form, in 1-byte chunks and in one.
#include "stream_dispatch_fixture.h"

namespace {

using namespace stream_dispatch_test;

TEST(StreamDispatch, EveryCloudProviderStreamsInItsWireFormWhateverTheChunks) {
  struct Row {
    std::string provider, path, stream_keys;
    bool messages;
  };
  // Both endings close the JSON object, because the expected body they are appended to stops after
  // the model without its brace.
  const std::string with_usage = R"(,"stream":true,"stream_options":{"include_usage":true}})";
  const std::string plain = R"(,"stream":true})";
  // Each path is the prefix from StandIn::settings() plus the provider's own path, so grok appears
  // under /xai. Mistral is sent no stream_options, yet its counts must still be read from the
  // stream.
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
    // Single bytes cut every event, and the two-byte é as well, across chunks. The 0 sends the
    // whole body at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{0}}) {
      SCOPED_TRACE(row.provider + (piece ? " in 1-byte chunks" : " in one chunk"));
      stand_in.body = row.messages ? anthropic_sse() : chat_sse();
      stand_in.piece = piece;
      // A new collector for each pass, since the text would otherwise add up over passes.
      Collected got;
      auto result = corvella::dispatch_agent_request(cloud(row.provider, got.hooks()), keys, stand_in.settings());
      expect_answer(result, got);
      const httplib::Request seen = stand_in.last();
      EXPECT_EQ(seen.path, row.path);
      // The 500-token cap and the body's key order hold; only the stream keys are added.
      EXPECT_EQ(seen.body,
                R"({"max_tokens":500,"messages":[{"content":"Hello","role":"user"}],"model":"m-1")" + row.stream_keys);
      // Anthropic gets the bare key in its own header; the others get it as a bearer token.
      EXPECT_EQ(seen.get_header_value(row.messages ? "x-api-key" : "Authorization"),
                row.messages ? kKey : "Bearer " + kKey);
      EXPECT_EQ(seen.get_header_value("X-Agent-Signature"), "sig");
      EXPECT_EQ(seen.get_header_value("X-Agent-Public-Key"), "pk");
      // Two text events and the counts make at least three deltas. For a single chunk the number
      // is left open.
      if (piece == 1) {
        EXPECT_GE(got.deltas.size(), 3u);
      }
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
      // Only ollama differs: it answers in JSON lines, has its own path and takes the token limit
      // as options.num_predict. The other three share the chat form that the cloud providers use.
      const bool ollama = runtime == "ollama";
      stand_in.body = ollama ? ollama_ndjson() : chat_sse();
      stand_in.piece = piece;
      Collected got;
      // A local request names just a port, so here the path comes entirely from the runtime.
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

}  // namespace
