/*
 * Turns an agent's request into one HTTP call to a cloud model provider and the provider's reply
 * into a result. Two constant tables drive it: a channel row names a provider and a default model,
 * and a provider row gives the path, the wire form and the setting that holds its base URL.
 * Dispatch checks the names, then the endpoint against the egress policy, and only then reads the
 * key, builds the body and headers, and sends. Expected failures come back as text in a `Failure`.
 * The lookups return pointers into the tables, so they stay valid for the whole run.
 */
#include "agent_dispatch.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "egress_policy.h"
#include "model_answer.h"
#include "model_request.h"

namespace corvella {

namespace {

using nlohmann::json;

// Each row is channel, provider, default model. The provider must have a row in `kCloudProviders`,
// because `cloud_endpoint` and the dispatch dereference that lookup without a null check.
constexpr std::array<CloudChannel, 3> kCloudChannels{{
    {"grok", "grok", "grok-4.5"},
    {"claude", "anthropic", "claude-sonnet-5"},
    {"dream", "openai", "gpt-4o-mini"},
}};

// Every cloud provider the vault keeps a key for. The paths follow each provider's
// public API: Google serves its OpenAI-compatible endpoint under /v1beta/openai,
// DeepSeek's has no version segment.
constexpr std::array<CloudProvider, 6> kCloudProviders{{
    {"openai", "/v1/chat/completions", WireForm::ChatCompletions, &CloudSettings::openai_base_url, true},
    {"anthropic", "/v1/messages", WireForm::Messages, &CloudSettings::anthropic_base_url, false},
    {"grok", "/v1/chat/completions", WireForm::ChatCompletions, &CloudSettings::xai_base_url, true},
    {"google", "/v1beta/openai/chat/completions", WireForm::ChatCompletions, &CloudSettings::google_base_url, true},
    {"mistral", "/v1/chat/completions", WireForm::ChatCompletions, &CloudSettings::mistral_base_url, false},
    {"deepseek", "/chat/completions", WireForm::ChatCompletions, &CloudSettings::deepseek_base_url, true},
}};

// The limit is spelled out here while `valid_model_name` tests `kMaxModelNameBytes`, so the two
// must change together.
constexpr std::string_view kInvalidModel = "Invalid model: a model name is 1 to 200 printable characters";

std::string setting(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // A variable set to the empty string counts as unset and gives the fallback.
  return value && *value ? std::string(value) : fallback;
}

}  // namespace

CloudSettings CloudSettings::from_environment() {
  CloudSettings defaults;
  // The values are matched by position, so their order must follow that of the members of
  // `CloudSettings`.
  return {setting("CORVELLA_OPENAI_BASE_URL", defaults.openai_base_url),
          setting("CORVELLA_ANTHROPIC_BASE_URL", defaults.anthropic_base_url),
          setting("CORVELLA_XAI_BASE_URL", defaults.xai_base_url),
          setting("CORVELLA_GOOGLE_BASE_URL", defaults.google_base_url),
          setting("CORVELLA_MISTRAL_BASE_URL", defaults.mistral_base_url),
          setting("CORVELLA_DEEPSEEK_BASE_URL", defaults.deepseek_base_url)};
}

const CloudProvider* find_cloud_provider(std::string_view provider) {
  for (const auto& row : kCloudProviders)
    if (row.id == provider) return &row;
  return nullptr;
}

std::string provider_endpoint(const CloudProvider& provider, const CloudSettings& settings) {
  // `base_url` is a pointer to member, so the row selects which setting is read. The parts are
  // joined as they are: a base ending in "/" would give "//v1/messages".
  return settings.*provider.base_url + std::string(provider.path);
}

bool valid_model_name(std::string_view model) {
  if (model.empty() || model.size() > kMaxModelNameBytes) return false;
  // Bytes from 0x80 up fail whether `char` is signed (negative, below 0x20) or unsigned (above
  // 0x7e). A space passes.
  return std::all_of(model.begin(), model.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

const CloudChannel* find_cloud_channel(std::string_view channel) {
  for (const auto& row : kCloudChannels)
    if (row.channel == channel) return &row;
  return nullptr;
}

std::string cloud_endpoint(const CloudChannel& channel, const CloudSettings& settings) {
  return provider_endpoint(*find_cloud_provider(channel.provider), settings);
}

std::vector<ChannelIdentity> channel_identities(const std::vector<std::string>& channels) {
  std::vector<ChannelIdentity> identities;
  for (const auto& id : channels) {
    // Ids without a row are skipped; the rest keep the caller's order, duplicates included.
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

Expected<DispatchResult> dispatch_agent_request(const AgentRequest& request, KeyReader& keys,
                                                const CloudSettings& settings, HttpLimits limits) {
  // Checked before the channel, so a request with both unknown reports the provider. This check
  // also makes the dereference of the provider lookup below valid.
  if (request.provider && !find_cloud_provider(*request.provider))
    return Failure{"Unknown provider: " + *request.provider};
  const CloudChannel* channel = find_cloud_channel(request.channel);
  if (!channel) return Failure{"Unknown channel: " + request.channel};
  if (request.model && !valid_model_name(*request.model)) return Failure{std::string(kInvalidModel)};

  // Provider and model fall back separately: channel "claude" with neither given yields
  // "anthropic" and "claude-sonnet-5". The temporary string is needed only during the lookup; the
  // reference is to the table row.
  const CloudProvider& target = *find_cloud_provider(request.provider.value_or(std::string(channel->provider)));
  const std::string model = request.model.value_or(std::string(channel->model));

  const std::vector<std::uint16_t> ports = request.custom_blocklist.value_or(std::vector<std::uint16_t>{});
  const std::string endpoint = provider_endpoint(target, settings);
  // A refused endpoint returns here, before the key is read. The same ports go to the client
  // below.
  if (auto reason = check_url(endpoint, ports)) return Failure{std::string(kBlockedPrefix) + *reason};

  auto client = client_with_egress_policy(ports, limits);
  if (!client) return Failure{client.error()};

  const std::string provider(target.id);
  const bool messages_form = target.form == WireForm::Messages;
  auto key = keys.read_key(provider);
  if (!key) return Failure{key.error()};

  HttpRequest http;
  http.method = "POST";
  http.url = endpoint;
  http.content_type = "application/json";
  // A streamed "openai" request gets `OnWithUsage`; "mistral" and "anthropic", whose rows say
  // false, get `On`.
  const ChatStream streamed = !request.stream              ? ChatStream::Off
                              : target.stream_usage_option ? ChatStream::OnWithUsage
                                                           : ChatStream::On;
  http.body = chat_request_body(request.prompt, model, response_limit(request.max_tokens), streamed);
  const AnswerForm form = messages_form ? AnswerForm::AnthropicMessages : AnswerForm::ChatCompletion;
  std::optional<StreamAnswer> reader;
  if (request.stream) {
    reader.emplace(form, request.stream->on_delta);
    // The lambda refers to the local `reader`, which must therefore stay alive until `send`
    // returns.
    http.on_body = [&reader](std::string_view bytes) { return reader->feed(bytes); };
    http.cancel = request.stream->cancel;
  }

  if (messages_form) {
    // Moving the key out is fine because only one of the two branches uses it.
    http.headers.push_back({"x-api-key", std::move(key.value()), true});
    http.headers.push_back({"anthropic-version", "2023-06-01", false});
  } else {
    http.headers.push_back({"Authorization", Secret::joined({"Bearer ", key->view()}), true});
  }
  // The two headers go out only as a pair; one without the other is left out.
  if (request.signature && request.public_key) {
    http.headers.push_back({"X-Agent-Signature", Secret(std::string_view(*request.signature)), false});
    http.headers.push_back({"X-Agent-Public-Key", Secret(std::string_view(*request.public_key)), false});
  }
  // Runs after the last header is added, so that it covers them all. The message gives the
  // header's name but not its value, which may be the key.
  for (const auto& header : http.headers) {
    if (!header_can_carry(header.value.view()))
      return Failure{"Request failed: the value of request header " + header.name +
                     " contains a character that a header cannot carry"};
  }

  auto response = client->send(http);
  if (!response) {
    // The order picks the most specific cause: a cancellation first, then an error the stream
    // reader recorded, and only then the client's own wording.
    if (http.cancel && http.cancel->cancelled()) return Failure{std::string(kRequestCancelled)};
    if (reader && !reader->error().empty()) return Failure{"Bad provider response: " + reader->error()};
    // A failure while following a redirect (a hop the policy refused included) is
    // reported as the client words it; the interface recognises a refusal by its
    // beginning.
    if (client->failed_while_redirecting()) return Failure{response.error()};
    return Failure{"Request failed: " + response.error()};
  }
  // Any status outside 200 to 299 fails, and the text carries only the number, not the provider's
  // body.
  if (response->status < 200 || response->status > 299)
    return Failure{"Provider error: " + std::to_string(response->status)};

  // A streamed answer was gathered by `reader` during the send; otherwise the whole body is parsed
  // now.
  auto answer = reader ? reader->finish() : read_model_answer(response->body, form);
  if (!answer) return Failure{"Bad provider response: " + answer.error()};

  DispatchResult result;
  result.channel = request.channel;
  // The model that was asked for, not a name taken from the reply.
  result.model = model;
  result.prompt_tokens = answer->prompt_tokens;
  result.completion_tokens = answer->completion_tokens;
  result.text = std::move(answer->text);
  result.total_tokens = saturating_total(result.prompt_tokens, result.completion_tokens);
  return result;
}

}  // namespace corvella
