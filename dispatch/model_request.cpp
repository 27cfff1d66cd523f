/*
 * Builds the JSON bodies sent to chat endpoints and keeps the token arithmetic within bounds. The
 * bodies are joined by hand from fixed pieces, which keeps their key order, and only the prompt
 * and model pass through json_string for quoting. No function here keeps state.
 */
#include "model_request.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "json_text.h"

namespace corvella {

namespace {

using nlohmann::json;

constexpr std::uint32_t kDefaultLimit = 200;
constexpr std::uint32_t kMaxLimit = 500;

std::string messages(const std::string& prompt) {
  return "[{\"content\":" + json_string(prompt) + ",\"role\":\"user\"}]";
}

}  // namespace

std::uint32_t response_limit(std::optional<std::uint32_t> max_tokens) {
  return max_tokens ? std::min(*max_tokens, kMaxLimit) : kDefaultLimit;
}

// room is how much can still be added before the maximum, and the subtraction itself cannot wrap.
// With prompt_tokens 5 below the maximum and completion_tokens 9, only 5 are added and the sum is
// the maximum.
std::uint64_t saturating_total(std::uint64_t prompt_tokens, std::uint64_t completion_tokens) {
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - prompt_tokens;
  return prompt_tokens + std::min(completion_tokens, room);
}

std::string chat_request_body(const std::string& prompt, const std::string& model, std::uint32_t limit) {
  return chat_request_body(prompt, model, limit, ChatStream::Off);
}

std::string chat_request_body(const std::string& prompt, const std::string& model, std::uint32_t limit,
                              ChatStream stream) {
  std::string body = "{\"max_tokens\":" + std::to_string(limit) + ",\"messages\":" + messages(prompt) +
                     ",\"model\":" + json_string(model);
  // Both keys sort after "model", so appending them last keeps the alphabetical order.
  if (stream != ChatStream::Off) body += ",\"stream\":true";
  if (stream == ChatStream::OnWithUsage) body += ",\"stream_options\":{\"include_usage\":true}";
  return body + "}";
}

std::string ollama_request_body(const std::string& prompt, const std::string& model, std::uint32_t limit, bool stream) {
  return "{\"messages\":" + messages(prompt) + ",\"model\":" + json_string(model) +
         ",\"options\":{\"num_predict\":" + std::to_string(limit) + "},\"stream\":" + (stream ? "true" : "false") + "}";
}

std::string ollama_unload_body(const std::string& model) {
  return "{\"keep_alive\":0,\"model\":" + json_string(model) + "}";
}

}  // namespace corvella
