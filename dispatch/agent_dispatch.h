// Cloud agent dispatch: one prompt of a console channel to the provider behind it,
// with the user's key from the vault, under the egress policy. Plain C++; the key
// store is reached through `KeyReader` so the host decides where keys come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch_result.h"
#include "expected.h"
#include "http_client.h"
#include "key_reader.h"
#include "stream_answer.h"

namespace corvella {

// The providers' base addresses: host settings, each defaulting to the provider's
// public API address.
struct CloudSettings {
  std::string openai_base_url = "https://api.openai.com";
  std::string anthropic_base_url = "https://api.anthropic.com";
  std::string xai_base_url = "https://api.x.ai";
  // Google, Mistral and DeepSeek each serve an OpenAI-compatible chat-completions endpoint.
  std::string google_base_url = "https://generativelanguage.googleapis.com";
  std::string mistral_base_url = "https://api.mistral.ai";
  std::string deepseek_base_url = "https://api.deepseek.com";

  // The defaults, each replaced by its CORVELLA_*_BASE_URL variable (OPENAI, ANTHROPIC,
  // XAI, GOOGLE, MISTRAL, DEEPSEEK) when that is set and not empty. Read at each call.
  static CloudSettings from_environment();
};

// How a provider is called: Anthropic's messages form with "x-api-key", or the
// chat-completions form with a Bearer token.
enum class WireForm { Messages, ChatCompletions };

// One row of the cloud provider table.
struct CloudProvider {
  std::string_view id;    // the provider id, also the vault account of its key
  std::string_view path;  // appended to the provider's base address
  WireForm form;
  std::string CloudSettings::*base_url;
  // Whether its chat-completions endpoint takes "stream_options" to put the counts in
  // the last event of a stream (Mistral sends them there unasked and refuses the key).
  bool stream_usage_option = false;
};

// Exact, case-sensitive match over the six cloud provider ids; null for anything else.
const CloudProvider* find_cloud_provider(std::string_view provider);
// The provider's endpoint under `settings`.
std::string provider_endpoint(const CloudProvider& provider, const CloudSettings& settings);

// A model name the user may bind: 1 to 200 bytes, each a printable ASCII character.
inline constexpr std::size_t kMaxModelNameBytes = 200;
bool valid_model_name(std::string_view model);

// One row of the fixed cloud channel table.
struct CloudChannel {
  std::string_view channel;   // the console's channel id
  std::string_view provider;  // the provider id, also the vault account of its key
  std::string_view model;
};

// Exact, case-sensitive match; null when `channel` is not a cloud channel id.
const CloudChannel* find_cloud_channel(std::string_view channel);
// The address a channel's requests go to under `settings`.
std::string cloud_endpoint(const CloudChannel& channel, const CloudSettings& settings);

struct ChannelIdentity {
  std::string channel;
  std::string provider;
  std::string model;
};

// The identities of the strings of `channels` that are channel ids, in order;
// duplicates are answered each time, other strings skipped.
std::vector<ChannelIdentity> channel_identities(const std::vector<std::string>& channels);
// {"channel", "provider", "model"} in that order.
nlohmann::ordered_json to_json(const ChannelIdentity& identity);

struct AgentRequest {
  std::string channel;
  std::string prompt;
  // The user's binding; each, when absent, is the channel's row of the table.
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::string> signature;
  std::optional<std::string> public_key;
  std::optional<std::vector<std::uint16_t>> custom_blocklist;
  // Set: the provider's streamed form is asked for and read as it arrives.
  std::optional<StreamHooks> stream;
};

// Sends the request and answers with the provider's text and counts, or with the
// failure text the interface shows. The key lives only for this call. An unknown
// provider fails before anything else, an unknown channel next; a model name that is
// not valid fails before the egress check.
Expected<DispatchResult> dispatch_agent_request(const AgentRequest& request, KeyReader& keys,
                                                const CloudSettings& settings, HttpLimits limits = {});

}  // namespace corvella
