// Prompts to model servers on this machine (Ollama's chat API or the
// OpenAI-compatible chat-completions API), and unloading an Ollama model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dispatch_result.h"
#include "expected.h"
#include "http_client.h"
#include "stream_answer.h"

namespace corvella {

struct LocalDispatchRequest {
  std::string channel;  // runtime id: exactly "ollama" picks Ollama's form, anything else the OpenAI-compatible one
  std::uint16_t port = 0;
  std::string model;
  std::string prompt;
  std::optional<std::uint32_t> max_tokens;  // none: 200; capped at 500
  std::vector<std::uint16_t> custom_blocklist;
  // Set: the streamed form is asked for (Ollama: newline-delimited JSON; the others:
  // server-sent events with the counts in the last one) and read as it arrives.
  std::optional<StreamHooks> stream;
};

// The answer, or the failure text the console shows. `limits` exists for tests;
// the product always uses the defaults (120 s).
Expected<DispatchResult> dispatch_local_request(const LocalDispatchRequest& request, HttpLimits limits = {});

// True when Ollama accepted the unload, false when none was attempted (not Ollama).
Expected<bool> unload_local_model(const std::string& channel, std::uint16_t port, const std::string& model,
                                  HttpLimits limits = {});

}  // namespace corvella
