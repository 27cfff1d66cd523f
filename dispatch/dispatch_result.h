// The answer record shared by local and cloud dispatch.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace corvella {

struct DispatchResult {
  std::string channel;  // the caller's channel argument, unchanged
  std::string model;    // the model the request named
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;  // prompt + completion
  std::string text;                // empty when the answer had none
};

// Keys in the record's fixed order: channel, model, promptTokens, completionTokens,
// totalTokens, text.
inline nlohmann::ordered_json to_json(const DispatchResult& r) {
  nlohmann::ordered_json j;
  j["channel"] = r.channel;
  j["model"] = r.model;
  j["promptTokens"] = r.prompt_tokens;
  j["completionTokens"] = r.completion_tokens;
  j["totalTokens"] = r.total_tokens;
  j["text"] = r.text;
  return j;
}

}  // namespace corvella
