#include "local_dispatch.h"

#include "egress_policy.h"
#include "model_answer.h"
#include "model_request.h"

namespace corvella {

namespace {

std::string local_address(std::uint16_t port, const char* path) {
  return "http://localhost:" + std::to_string(port) + path;
}

}  // namespace

Expected<DispatchResult> dispatch_local_request(const LocalDispatchRequest& request, HttpLimits limits) {
  const bool ollama = request.channel == "ollama";
  const std::string address = local_address(request.port, ollama ? "/api/chat" : "/v1/chat/completions");

  if (auto reason = check_url(address, request.custom_blocklist)) return Failure{std::string(kBlockedPrefix) + *reason};
  auto client = client_with_egress_policy(request.custom_blocklist, limits);
  if (!client) return Failure{client.error()};

  const std::uint32_t limit = response_limit(request.max_tokens);
  std::string body = ollama ? ollama_request_body(request.prompt, request.model, limit)
                            : chat_request_body(request.prompt, request.model, limit);

  auto response = client->send(
      {.method = "POST", .url = address, .headers = {}, .body = std::move(body), .content_type = "application/json"});
  if (!response) {
    return Failure{"Local model unreachable on port " + std::to_string(request.port) + ": " + response.error()};
  }
  if (response->status < 200 || response->status > 299) {
    return Failure{"Local model error: " + std::to_string(response->status)};
  }
  auto answer = read_model_answer(response->body, ollama ? AnswerForm::Ollama : AnswerForm::ChatCompletion);
  if (!answer) return Failure{"Bad response from local model: " + answer.error()};

  DispatchResult result;
  result.channel = request.channel;
  result.model = request.model;
  result.prompt_tokens = answer->prompt_tokens;
  result.completion_tokens = answer->completion_tokens;
  result.text = std::move(answer->text);
  result.total_tokens = saturating_total(result.prompt_tokens, result.completion_tokens);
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
                                .body = ollama_unload_body(model),
                                .content_type = "application/json"});
  if (!response) return Failure{"Could not reach Ollama on port " + std::to_string(port) + ": " + response.error()};
  if (response->status < 200 || response->status > 299) {
    return Failure{"Ollama refused the unload: " + std::to_string(response->status)};
  }
  return true;
}

}  // namespace corvella
