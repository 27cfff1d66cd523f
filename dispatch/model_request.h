// What cloud and local dispatch share about a model call: the request bodies (compact,
// keys in alphabetical order), the response limit and the token total.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvella {

// The response limit: 200 when absent, at most 500.
std::uint32_t response_limit(std::optional<std::uint32_t> max_tokens);

// prompt + completion; counts near 2^64 stop at the largest value instead of wrapping.
std::uint64_t saturating_total(std::uint64_t prompt_tokens, std::uint64_t completion_tokens);

// {"max_tokens":N,"messages":[{"content":P,"role":"user"}],"model":M}: the chat body of
// every cloud provider and of OpenAI-compatible local servers. Ill-formed UTF-8 in the
// texts becomes U+FFFD.
std::string chat_request_body(const std::string& prompt, const std::string& model, std::uint32_t limit);

// How a chat body asks for the streamed form: not at all; "stream":true; or that and
// "stream_options":{"include_usage":true}, for the counts in the last event.
enum class ChatStream { Off, On, OnWithUsage };
std::string chat_request_body(const std::string& prompt, const std::string& model, std::uint32_t limit,
                              ChatStream stream);

// {"messages":[...],"model":M,"options":{"num_predict":N},"stream":false}: Ollama's chat body
// ("stream":true asks for newline-delimited JSON).
std::string ollama_request_body(const std::string& prompt, const std::string& model, std::uint32_t limit,
                                bool stream = false);

// {"keep_alive":0,"model":M}: asks Ollama to drop a model from memory.
std::string ollama_unload_body(const std::string& model);

}  // namespace corvella
