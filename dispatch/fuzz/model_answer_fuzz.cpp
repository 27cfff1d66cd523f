// libFuzzer target for the model answer readers: every answer form on the same body,
// the streaming reader against the documented rules applied to the parsed document.
// A refusal is the JSON reader's description (never quoting the body) or the depth
// limit's text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "json_reference.h"
#include "model_answer.h"

namespace {

using corvella::AnswerForm;
using corvella::ModelAnswer;
using corvella::fuzz::member;
using corvella::fuzz::require;
using nlohmann::json;

// A null pointer, a negative number, a float or a string all give 0. An integer too large for 64
// bits is parsed as a float, so 18446744073709551616 gives 0 as well.
std::uint64_t count(const json* v) { return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0; }
std::string text(const json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

// Builds the expected answer by walking the parsed document. member() accepts null and returns
// null for a missing key or a non-object, so the chained lookups need no checks of their own and
// end in 0 or an empty string.
ModelAnswer reference(const json& doc, AnswerForm form) {
  ModelAnswer a;
  switch (form) {
    case AnswerForm::Ollama:
      a.prompt_tokens = count(member(&doc, "prompt_eval_count"));
      a.completion_tokens = count(member(&doc, "eval_count"));
      a.text = text(member(member(&doc, "message"), "content"));
      break;
    case AnswerForm::ChatCompletion: {
      a.prompt_tokens = count(member(member(&doc, "usage"), "prompt_tokens"));
      a.completion_tokens = count(member(member(&doc, "usage"), "completion_tokens"));
      const json* choices = member(&doc, "choices");
      // front() on an empty array is undefined, so emptiness is tested first.
      if (choices && choices->is_array() && !choices->empty())
        a.text = text(member(member(&choices->front(), "message"), "content"));
      break;
    }
    case AnswerForm::AnthropicMessages: {
      a.prompt_tokens = count(member(member(&doc, "usage"), "input_tokens"));
      a.completion_tokens = count(member(member(&doc, "usage"), "output_tokens"));
      const json* content = member(&doc, "content");
      if (content && content->is_array())
        for (const auto& part : *content) a.text += text(member(&part, "text"));
      break;
    }
  }
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  // The false turns exceptions off: a body that is not JSON yields a discarded value instead of a
  // throw.
  const json doc = json::parse(body, nullptr, false);
  const bool too_deep = !doc.is_discarded() && corvella::fuzz::depth_of(doc) > corvella::kMaxAnswerDepth;

  for (AnswerForm form : {AnswerForm::Ollama, AnswerForm::ChatCompletion, AnswerForm::AnthropicMessages}) {
    const auto answer = corvella::read_model_answer(body, form);
    if (doc.is_discarded() || too_deep) {
      require(!answer.ok() && !answer.error().empty());
      // The library's syntax errors quote the input after "last read", so finding those words
      // would mean that part of the body had got into the message.
      require(answer.error().find("last read") == std::string::npos);
      require(answer.error().find("[json.exception") == std::string::npos);
      // The exact text is required only for bodies that parse; in a malformed one either the depth
      // limit or the syntax error may be met first.
      if (too_deep) require(answer.error() == "the JSON is nested more than 256 levels deep");
      continue;
    }
    require(answer.ok());
    const ModelAnswer expected = reference(doc, form);
    require(answer->prompt_tokens == expected.prompt_tokens &&
            answer->completion_tokens == expected.completion_tokens && answer->text == expected.text);
  }
  return 0;
}
