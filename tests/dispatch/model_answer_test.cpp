// The streaming answer reader against a plain reading of the same rules on a parsed
// document, over many generated answers full of near-misses and repeated keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "model_answer.h"

namespace {

using corvella::AnswerForm;
using corvella::ModelAnswer;
using nlohmann::json;

// Compares the streaming reader with a simple tree lookup over random documents in three answer
// forms, then tries it on answers at the size limit. In the reference, missing or mistyped values
// travel as null pointers and end as 0 or empty text, so it cannot fail on a valid document. The
// generator writes text and not a tree, because a tree could not hold repeated keys. The large
// cases check that the result is right for many small elements, for long strings and for extreme
// depth.
const json* member(const json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}
// Signed, fractional and exponent forms are rejected by the type test, as are integers too large
// for 64 bits, which the parser keeps as floating point.
std::uint64_t count(const json* v) { return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0; }
std::string text(const json* v) { return v && v->is_string() ? v->get<std::string>() : ""; }

ModelAnswer reference(const json& doc, AnswerForm form) {
  ModelAnswer a;
  if (form == AnswerForm::AnthropicMessages) {
    a.prompt_tokens = count(member(member(&doc, "usage"), "input_tokens"));
    a.completion_tokens = count(member(member(&doc, "usage"), "output_tokens"));
    const json* content = member(&doc, "content");
    // This form joins the text of its parts in order: "a", a part without text, then "b" reads as
    // "ab". The chat form below takes the first choice only.
    if (content && content->is_array())
      for (const auto& part : *content) a.text += text(member(&part, "text"));
  } else if (form == AnswerForm::Ollama) {
    a.prompt_tokens = count(member(&doc, "prompt_eval_count"));
    a.completion_tokens = count(member(&doc, "eval_count"));
    a.text = text(member(member(&doc, "message"), "content"));
  } else {
    a.prompt_tokens = count(member(member(&doc, "usage"), "prompt_tokens"));
    a.completion_tokens = count(member(member(&doc, "usage"), "completion_tokens"));
    const json* choices = member(&doc, "choices");
    if (choices && choices->is_array() && !choices->empty())
      a.text = text(member(member(&choices->front(), "message"), "content"));
  }
  return a;
}

// Random JSON text (as text, so keys can repeat) built from the words that matter.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}
  std::string document() { return object(0); }

 private:
  std::string value(int depth) {
    const int kind = pick(10);
    // Objects and arrays are possible only above depth 4, which bounds the recursion and keeps
    // these documents far from the reader's limit of 256 levels.
    if (depth < 4 && kind < 4) return object(depth + 1);
    if (depth < 4 && kind < 6) {
      std::string out = "[";
      for (int i = 0, n = pick(3); i < n; ++i) out += (i ? "," : "") + value(depth + 1);
      return out + "]";
    }
    if (kind < 8) {
      static const char* strings[] = {"\"\"", "\"Hello\"", "\"  as is \\n\"", "\"\\u00fc\""};
      return strings[pick(4)];
    }
    static const char* scalars[] = {
        "null", "true", "0", "7", "-3", "12.5", "1e2", "18446744073709551615", "18446744073709551616"};
    return scalars[pick(9)];
  }
  std::string object(int depth) {
    // The names of the three forms are mixed in one list, so a document often holds fields that
    // the form being read must ignore.
    static const char* keys[] = {
        "choices",           "message",    "content", "usage",        "prompt_tokens", "completion_tokens",
        "prompt_eval_count", "eval_count", "x",       "input_tokens", "output_tokens", "text"};
    std::string out = "{";
    for (int i = 0, n = 1 + pick(4); i < n; ++i)
      out += std::string(i ? "," : "") + "\"" + keys[pick(12)] + "\":" + value(depth);
    return out + "}";
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::mt19937 rng_;
};

TEST(ModelAnswer, AgreesWithAPlainReadingOfTheDocument) {
  Generator generate(20261215);
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string body = generate.document();
    const json doc = json::parse(body);
    for (AnswerForm form : {AnswerForm::Ollama, AnswerForm::ChatCompletion, AnswerForm::AnthropicMessages}) {
      const auto got = corvella::read_model_answer(body, form);
      ASSERT_TRUE(got.ok()) << body;
      const ModelAnswer want = reference(doc, form);
      ASSERT_EQ(got->prompt_tokens, want.prompt_tokens) << body;
      ASSERT_EQ(got->completion_tokens, want.completion_tokens) << body;
      ASSERT_EQ(got->text, want.text) << body;
      // Counts readings with something to compare, out of 20000 documents times three forms.
      compared += !want.text.empty() || want.prompt_tokens || want.completion_tokens;
    }
  }
  std::printf("%d of 60000 readings found a count or a text\n", compared);
  EXPECT_GT(compared, 300) << "the generator should reach the interesting fields often";
}

// The largest answer the client accepts, of the shapes that once took quadratic time
// (flat objects) or deep stacks: read whole and correctly.
TEST(ModelAnswer, ReadsSixteenMebibyteAnswersOfEveryShape) {
  constexpr std::size_t kCap = 16 * 1024 * 1024;
  const std::string head = R"({"choices":[{"message":{"content":"first"}})";
  const std::string tail = R"(],"usage":{"prompt_tokens":3,"completion_tokens":4}})";
  // Repeats the element after a complete first choice for as long as the closing part still fits
  // under the cap. Each element has to begin with a comma, since the array already has one entry.
  auto fill = [&](const std::string& element) {
    std::string body = head;
    while (body.size() + element.size() + tail.size() <= kCap) body += element;
    return body + tail;
  };
  // A choice slightly larger than 1 MiB, so fifteen of them fit; its text must not replace that of
  // the first choice.
  const std::string wide = std::string(R"x(,{"message":{"content":")x") + std::string(1 << 20, 'w') + "\"}}";
  for (const std::string& body : {fill(",{}"), fill(",[]"), fill(R"(,{"a":[{"b":{}}]})"), fill(wide)}) {
    ASSERT_LE(body.size(), kCap);
    const auto got = corvella::read_model_answer(body, AnswerForm::ChatCompletion);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->text, "first");
    EXPECT_EQ(got->prompt_tokens, 3u);
    EXPECT_EQ(got->completion_tokens, 4u);
  }

  std::string parts = R"({"content":[)";
  // Counts the parts written, which is also the length of the expected text, and tells the loop
  // when to put a comma first.
  std::size_t count = 0;
  while (parts.size() < kCap - 64) parts += count++ ? R"(,{"text":"a"})" : R"({"text":"a"})";
  // The 64 bytes kept free hold the last part and this ending: at most 13 and 47 bytes, so the
  // body stays under the cap.
  parts += R"(],"usage":{"input_tokens":1,"output_tokens":2}})";
  const auto joined = corvella::read_model_answer(parts, AnswerForm::AnthropicMessages);
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(joined->text, std::string(count, 'a'));
  EXPECT_EQ(joined->completion_tokens, 2u);

  // The brackets are never closed, yet the error names the depth: reading stops at the limit and
  // does not go on to the missing end.
  const auto deep = corvella::read_model_answer(std::string(kCap, '['), AnswerForm::AnthropicMessages);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "the JSON is nested more than 256 levels deep");
}

}  // namespace
