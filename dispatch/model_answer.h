// Reading a model's answer, cloud or local: the token counts and the text, taken
// straight from the JSON as it streams past, without building a document in memory.
// Time and memory grow linearly with the body, whatever its shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "expected.h"

namespace corvella {

enum class AnswerForm { Ollama, ChatCompletion, AnthropicMessages };

struct ModelAnswer {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::string text;
};

// Deeper answers are refused: no provider or model server nests that far.
inline constexpr std::size_t kMaxAnswerDepth = 256;

// Ollama: "prompt_eval_count", "eval_count", "message"."content".
// ChatCompletion (OpenAI, xAI and OpenAI-compatible servers): "usage"."prompt_tokens",
// "usage"."completion_tokens", "choices"[0]."message"."content".
// AnthropicMessages: "usage"."input_tokens", "usage"."output_tokens", and the string
// "text" values of the elements of "content", joined in order with nothing between.
// Counts are taken only from non-negative JSON integers, text only from strings;
// anything missing or of another type gives 0 or "". Of repeated keys the last one
// counts. The error is the JSON reader's description when the body is not JSON.
Expected<ModelAnswer> read_model_answer(const std::string& body, AnswerForm form);

}  // namespace corvella
