// Reading a local runtime's answer: the token counts and the text, taken straight
// from the JSON as it streams past, without building a document in memory.
#pragma once

#include <cstdint>
#include <string>

#include "expected.h"

namespace corvella {

enum class LocalForm { Ollama, OpenAiCompatible };

struct LocalAnswer {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::string text;
};

// Ollama: "prompt_eval_count", "eval_count", "message"."content".
// OpenAI-compatible: "usage"."prompt_tokens", "usage"."completion_tokens",
// "choices"[0]."message"."content".
// Counts are taken only from non-negative JSON integers, text only from strings;
// anything missing or of another type gives 0 or "". Of repeated keys the last one
// counts. The error is the JSON reader's description when the body is not JSON.
Expected<LocalAnswer> read_local_answer(const std::string& body, LocalForm form);

}  // namespace corvella
