#include "local_dispatch.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "egress_policy.h"
#include "local_answer.h"

namespace corvella {

namespace {

using nlohmann::json;

constexpr std::uint32_t kDefaultLimit = 200;
constexpr std::uint32_t kMaxLimit = 500;

std::string local_address(std::uint16_t port, const char* path) {
  return "http://localhost:" + std::to_string(port) + path;
}

// A JSON string literal for `text`, UTF-8 as is (ill-formed bytes become U+FFFD).
std::string json_text(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The request bodies are written out directly: compact, keys in alphabetical order.
std::string messages(const std::string& prompt) {
  return "[{\"content\":" + json_text(prompt) + ",\"role\":\"user\"}]";
}

}  // namespace

Expected<DispatchResult> dispatch_local_request(const LocalDispatchRequest& request, HttpLimits limits) {
  const bool ollama = request.channel == "ollama";
  const std::string address = local_address(request.port, ollama ? "/api/chat" : "/v1/chat/completions");

  if (auto reason = check_url(address, request.custom_blocklist)) return Failure{std::string(kBlockedPrefix) + *reason};
  auto client = client_with_egress_policy(request.custom_blocklist, limits);
  if (!client) return Failure{client.error()};

  const std::string limit =
      std::to_string(request.max_tokens ? std::min(*request.max_tokens, kMaxLimit) : kDefaultLimit);
  std::string body = ollama ? "{\"messages\":" + messages(request.prompt) + ",\"model\":" + json_text(request.model) +
                                  ",\"options\":{\"num_predict\":" + limit + "},\"stream\":false}"
                            : "{\"max_tokens\":" + limit + ",\"messages\":" + messages(request.prompt) +
                                  ",\"model\":" + json_text(request.model) + "}";

  auto response = client->send(
      {.method = "POST", .url = address, .headers = {}, .body = std::move(body), .content_type = "application/json"});
  if (!response) {
    return Failure{"Local model unreachable on port " + std::to_string(request.port) + ": " + response.error()};
  }
  if (response->status < 200 || response->status > 299) {
    return Failure{"Local model error: " + std::to_string(response->status)};
  }
  auto answer = read_local_answer(response->body, ollama ? LocalForm::Ollama : LocalForm::OpenAiCompatible);
  if (!answer) return Failure{"Bad response from local model: " + answer.error()};

  DispatchResult result;
  result.channel = request.channel;
  result.model = request.model;
  result.prompt_tokens = answer->prompt_tokens;
  result.completion_tokens = answer->completion_tokens;
  result.text = std::move(answer->text);
  // Counts near 2^64 would wrap around; the total stops at the largest value instead.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - result.prompt_tokens;
  result.total_tokens = result.prompt_tokens + std::min(result.completion_tokens, room);
  return result;
}

Expected<bool> unload_local_model(const std::string& channel, std::uint16_t port, const std::string& model,
                                  HttpLimits limits) {
  if (channel != "ollama") return false;
  const std::string address = local_address(port, "/api/generate");
  if (auto reason = check_url(address, {})) return Failure{std::string(kBlockedPrefix) + *reason};
  auto client = client_with_egress_policy({}, limits);
  if (!client) return Failure{client.error()};

  auto response = client->send({.method = "POST",
                                .url = address,
                                .headers = {},
                                .body = "{\"keep_alive\":0,\"model\":" + json_text(model) + "}",
                                .content_type = "application/json"});
  if (!response) return Failure{"Could not reach Ollama on port " + std::to_string(port) + ": " + response.error()};
  if (response->status < 200 || response->status > 299) {
    return Failure{"Ollama refused the unload: " + std::to_string(response->status)};
  }
  return true;
}

}  // namespace corvella
