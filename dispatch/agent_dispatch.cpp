#include "agent_dispatch.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "egress_policy.h"

namespace corvella {

namespace {

using nlohmann::json;

constexpr std::array<CloudChannel, 3> kCloudChannels{{
    {"grok", "grok", "grok-4.5"},
    {"claude", "anthropic", "claude-sonnet-5"},
    {"dream", "openai", "gpt-4o-mini"},
}};

std::string setting(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

// Overwrites a copy of the key before its memory is given back.
void wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

struct Wipe {
  std::string& text;
  ~Wipe() { wipe(text); }
};

// A header value may hold visible characters, spaces, tabs and bytes above ASCII; any
// other control character cannot travel in a header (CR or LF would split it).
bool header_can_carry(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto byte = static_cast<unsigned char>(ch);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// nlohmann's description without the "last read" excerpt, which quotes the body: an
// answer that echoes the request would otherwise put its key into the error text.
std::string reader_description(const json::exception& error) {
  std::string text = error.what();
  if (text.rfind("[json.exception.", 0) == 0) {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  if (auto excerpt = text.find("; last read"); excerpt != std::string::npos) text.erase(excerpt);
  return text;
}

// Deeper answers are refused before they are built: a 16 MiB run of '[' would
// otherwise become a document of over a gigabyte. No provider nests that far.
constexpr int kMaxAnswerDepth = 256;
struct TooDeep {};

bool limit_depth(int depth, json::parse_event_t event, json&) {
  if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
      depth >= kMaxAnswerDepth)
    throw TooDeep{};
  return true;
}

std::uint64_t count(const json& object, const char* name) {
  if (!object.is_object()) return 0;
  auto it = object.find(name);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto n = it->get<std::int64_t>();
    return n >= 0 ? static_cast<std::uint64_t>(n) : 0;
  }
  return 0;
}

const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string anthropic_text(const json& answer) {
  const json* content = member(answer, "content");
  if (!content || !content->is_array()) return {};
  std::string text;
  for (const auto& part : *content) {
    const json* piece = member(part, "text");
    if (piece && piece->is_string()) text += piece->get_ref<const std::string&>();
  }
  return text;
}

std::string chat_completion_text(const json& answer) {
  const json* choices = member(answer, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return {};
  const json* message = member(choices->front(), "message");
  const json* content = message ? member(*message, "content") : nullptr;
  return content && content->is_string() ? content->get<std::string>() : std::string();
}

}  // namespace

CloudSettings CloudSettings::from_environment() {
  CloudSettings defaults;
  return {setting("CORVELLA_OPENAI_BASE_URL", defaults.openai_base_url),
          setting("CORVELLA_ANTHROPIC_BASE_URL", defaults.anthropic_base_url),
          setting("CORVELLA_XAI_BASE_URL", defaults.xai_base_url)};
}

std::span<const CloudChannel> cloud_channels() { return kCloudChannels; }

const CloudChannel* find_cloud_channel(std::string_view channel) {
  for (const auto& row : kCloudChannels)
    if (row.channel == channel) return &row;
  return nullptr;
}

std::string cloud_endpoint(const CloudChannel& channel, const CloudSettings& settings) {
  if (channel.provider == "anthropic") return settings.anthropic_base_url + "/v1/messages";
  if (channel.provider == "openai") return settings.openai_base_url + "/v1/chat/completions";
  return settings.xai_base_url + "/v1/chat/completions";
}

std::vector<ChannelIdentity> channel_identities(const std::vector<std::string>& channels) {
  std::vector<ChannelIdentity> identities;
  for (const auto& id : channels) {
    if (const CloudChannel* row = find_cloud_channel(id))
      identities.push_back({std::string(row->channel), std::string(row->provider), std::string(row->model)});
  }
  return identities;
}

nlohmann::ordered_json to_json(const ChannelIdentity& identity) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["channel"] = identity.channel;
  out["provider"] = identity.provider;
  out["model"] = identity.model;
  return out;
}

std::uint32_t response_limit(std::optional<std::uint32_t> max_tokens) {
  return max_tokens ? std::min<std::uint32_t>(*max_tokens, 500) : 200;
}

Expected<DispatchResult> dispatch_agent_request(const AgentRequest& request, KeyReader& keys,
                                                const CloudSettings& settings, HttpLimits limits) {
  const CloudChannel* channel = find_cloud_channel(request.channel);
  if (!channel) return Failure{"Unknown channel: " + request.channel};

  const std::vector<std::uint16_t> ports = request.custom_blocklist.value_or(std::vector<std::uint16_t>{});
  const std::string endpoint = cloud_endpoint(*channel, settings);
  if (auto reason = check_url(endpoint, ports)) return Failure{std::string(kBlockedPrefix) + *reason};

  auto client = client_with_egress_policy(ports, limits);
  if (!client) return Failure{client.error()};

  const std::string provider(channel->provider);
  auto key = keys.read_key(provider);
  if (!key) return Failure{key.error()};
  Wipe key_wipe{key.value()};

  json message = json::object();
  message["content"] = request.prompt;
  message["role"] = "user";
  json body = json::object();  // keys kept in byte order: max_tokens, messages, model
  body["max_tokens"] = response_limit(request.max_tokens);
  body["messages"] = json::array({message});
  body["model"] = std::string(channel->model);

  HttpRequest http;
  http.method = "POST";
  http.url = endpoint;
  http.content_type = "application/json";
  try {
    http.body = body.dump();
  } catch (const json::type_error&) {
    return Failure{"Request failed: the prompt is not valid UTF-8"};
  }

  if (provider == "anthropic") {
    http.headers.push_back({"x-api-key", key.value(), true});
    http.headers.push_back({"anthropic-version", "2023-06-01", false});
  } else {
    http.headers.push_back({"Authorization", "Bearer " + key.value(), true});
  }
  if (request.signature && request.public_key) {
    http.headers.push_back({"X-Agent-Signature", *request.signature, false});
    http.headers.push_back({"X-Agent-Public-Key", *request.public_key, false});
  }
  struct WipeHeaders {
    std::vector<HttpHeader>& headers;
    ~WipeHeaders() {
      for (auto& h : headers)
        if (h.sensitive) wipe(h.value);
    }
  } headers_wipe{http.headers};

  for (const auto& header : http.headers) {
    if (!header_can_carry(header.value))
      return Failure{"Request failed: the value of request header " + header.name +
                     " contains a character that a header cannot carry"};
  }

  auto response = client->send(http);
  if (!response) {
    // A failure while following a redirect (a hop the policy refused included) is
    // reported as the client words it; the interface recognises a refusal by its
    // beginning.
    if (client->failed_while_redirecting()) return Failure{response.error()};
    return Failure{"Request failed: " + response.error()};
  }
  if (response->status < 200 || response->status > 299)
    return Failure{"Provider error: " + std::to_string(response->status)};

  json answer;
  try {
    answer = json::parse(response->body, limit_depth);
  } catch (const json::exception& error) {
    return Failure{"Bad provider response: " + reader_description(error)};
  } catch (const TooDeep&) {
    return Failure{"Bad provider response: the JSON is nested more than " + std::to_string(kMaxAnswerDepth) +
                   " levels deep"};
  }

  DispatchResult result;
  result.channel = request.channel;
  result.model = std::string(channel->model);
  const json* usage = member(answer, "usage");
  const json no_usage;
  const json& counts = usage ? *usage : no_usage;
  if (provider == "anthropic") {
    result.prompt_tokens = count(counts, "input_tokens");
    result.completion_tokens = count(counts, "output_tokens");
    result.text = anthropic_text(answer);
  } else {
    result.prompt_tokens = count(counts, "prompt_tokens");
    result.completion_tokens = count(counts, "completion_tokens");
    result.text = chat_completion_text(answer);
  }
  // Counts near the top of the range cannot add up; the total stays at the largest value.
  const auto headroom = std::numeric_limits<std::uint64_t>::max() - result.prompt_tokens;
  result.total_tokens = result.completion_tokens > headroom ? std::numeric_limits<std::uint64_t>::max()
                                                            : result.prompt_tokens + result.completion_tokens;
  return result;
}

}  // namespace corvella
