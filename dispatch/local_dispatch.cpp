#include "local_dispatch.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "egress_policy.h"

namespace corvella {

namespace {

using nlohmann::json;

constexpr std::uint32_t kDefaultLimit = 200;
constexpr std::uint32_t kMaxLimit = 500;
// Deeper answers are refused before they can grow into a huge tree in memory.
constexpr int kMaxJsonDepth = 256;

std::string local_address(std::uint16_t port, const char* path) {
  return "http://localhost:" + std::to_string(port) + path;
}

// Compact UTF-8; the default json keeps keys in alphabetical order.
std::string write_body(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string without_exception_tag(const char* what) {
  std::string text = what;
  if (text.rfind("[json.exception.", 0) == 0) {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("the JSON is nested more than " + std::to_string(kMaxJsonDepth) + " levels deep") {}
};

Expected<json> read_json(const std::string& body) {
  try {
    return json::parse(body, [](int depth, json::parse_event_t, json&) {
      if (depth > kMaxJsonDepth) throw TooDeep();
      return true;
    });
  } catch (const json::exception& e) {
    return Failure{without_exception_tag(e.what())};
  } catch (const TooDeep& e) {
    return Failure{e.what()};
  }
}

const json* member(const json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// Only a non-negative JSON integer counts; anything else is 0.
std::uint64_t count(const json* value) {
  if (!value) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return 0;
}

std::string text(const json* value) { return value && value->is_string() ? value->get<std::string>() : std::string(); }

}  // namespace

Expected<DispatchResult> dispatch_local_request(const LocalDispatchRequest& request, HttpLimits limits) {
  const bool ollama = request.channel == "ollama";
  const std::string address = local_address(request.port, ollama ? "/api/chat" : "/v1/chat/completions");

  if (auto reason = check_url(address, request.custom_blocklist)) return Failure{std::string(kBlockedPrefix) + *reason};
  auto client = client_with_egress_policy(request.custom_blocklist, limits);
  if (!client) return Failure{client.error()};

  const std::uint32_t limit = request.max_tokens ? std::min(*request.max_tokens, kMaxLimit) : kDefaultLimit;
  const json messages = json::array({{{"content", request.prompt}, {"role", "user"}}});
  json body;
  if (ollama) {
    body = {{"messages", messages}, {"model", request.model}, {"options", {{"num_predict", limit}}}, {"stream", false}};
  } else {
    body = {{"max_tokens", limit}, {"messages", messages}, {"model", request.model}};
  }

  auto response = client->send(
      {.method = "POST", .url = address, .body = write_body(body), .content_type = "application/json"});
  if (!response) {
    return Failure{"Local model unreachable on port " + std::to_string(request.port) + ": " + response.error()};
  }
  if (response->status < 200 || response->status > 299) {
    return Failure{"Local model error: " + std::to_string(response->status)};
  }
  auto answer = read_json(response->body);
  if (!answer) return Failure{"Bad response from local model: " + answer.error()};

  DispatchResult result;
  result.channel = request.channel;
  result.model = request.model;
  const json* root = &answer.value();
  if (ollama) {
    result.prompt_tokens = count(member(root, "prompt_eval_count"));
    result.completion_tokens = count(member(root, "eval_count"));
    result.text = text(member(member(root, "message"), "content"));
  } else {
    const json* usage = member(root, "usage");
    result.prompt_tokens = count(member(usage, "prompt_tokens"));
    result.completion_tokens = count(member(usage, "completion_tokens"));
    const json* choices = member(root, "choices");
    if (choices && choices->is_array() && !choices->empty()) {
      result.text = text(member(member(&choices->front(), "message"), "content"));
    }
  }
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

  const json body = {{"keep_alive", 0}, {"model", model}};
  auto response =
      client->send({.method = "POST", .url = address, .body = write_body(body), .content_type = "application/json"});
  if (!response) return Failure{"Could not reach Ollama on port " + std::to_string(port) + ": " + response.error()};
  if (response->status < 200 || response->status > 299) {
    return Failure{"Ollama refused the unload: " + std::to_string(response->status)};
  }
  return true;
}

}  // namespace corvella
