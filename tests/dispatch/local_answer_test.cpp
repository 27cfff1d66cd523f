// The streaming answer reader against a plain reading of the same rules on a parsed
// document, over many generated answers full of near-misses and repeated keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "local_answer.h"

namespace {

using corvella::LocalAnswer;
using corvella::LocalForm;
using nlohmann::json;

// Generates random JSON documents and requires the streaming reader to agree with a simple
// reference that looks fields up in a parsed tree. The lookups chain: a missing key or a
// non-object gives null, and null passes through to a count of 0 or an empty text. Both readers
// see the same body in both forms, so fields belonging to the other form act as decoys.
const json* member(const json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}
// True only for integers written without sign, fraction or exponent, so -3, 12.5 and 1e2 count as
// 0. So does 18446744073709551616, one above the 64-bit maximum, which the parser stores as a
// floating-point number.
std::uint64_t count(const json* v) { return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0; }
std::string text(const json* v) { return v && v->is_string() ? v->get<std::string>() : ""; }

LocalAnswer reference(const json& doc, LocalForm form) {
  LocalAnswer a;
  if (form == LocalForm::Ollama) {
    a.prompt_tokens = count(member(&doc, "prompt_eval_count"));
    a.completion_tokens = count(member(&doc, "eval_count"));
    a.text = text(member(member(&doc, "message"), "content"));
  } else {
    a.prompt_tokens = count(member(member(&doc, "usage"), "prompt_tokens"));
    a.completion_tokens = count(member(member(&doc, "usage"), "completion_tokens"));
    const json* choices = member(&doc, "choices");
    // Only the first choice is read. The empty check must come before front(), which is undefined
    // on an empty array.
    if (choices && choices->is_array() && !choices->empty()) a.text = text(member(member(&choices->front(), "message"), "content"));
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
    // Above the depth limit, kinds 0 to 3 give an object, 4 and 5 an array, 6 and 7 a string, the
    // rest a scalar. From depth 4 on, kinds 0 to 7 all give strings, which ends the recursion.
    const int kind = pick(10);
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
    static const char* scalars[] = {"null", "true", "0", "7", "-3", "12.5", "1e2", "18446744073709551615",
                                    "18446744073709551616"};
    return scalars[pick(9)];
  }
  std::string object(int depth) {
    static const char* keys[] = {"choices", "message", "content", "usage", "prompt_tokens", "completion_tokens",
                                 "prompt_eval_count", "eval_count", "x"};
    std::string out = "{";
    // One to four members, with keys drawn independently so that they can repeat; the parsed tree
    // keeps the last of them. Depth is passed on unchanged because value() raises it.
    for (int i = 0, n = 1 + pick(4); i < n; ++i) out += std::string(i ? "," : "") + "\"" + keys[pick(9)] + "\":" + value(depth);
    return out + "}";
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::mt19937 rng_;
};

TEST(LocalAnswer, AgreesWithAPlainReadingOfTheDocument) {
  // A fixed seed repeats the same documents on every run with the same standard library, so a
  // printed failing body can be reproduced.
  Generator generate(20261215);
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string body = generate.document();
    const json doc = json::parse(body);
    for (LocalForm form : {LocalForm::Ollama, LocalForm::OpenAiCompatible}) {
      const auto got = corvella::read_local_answer(body, form);
      ASSERT_TRUE(got.ok()) << body;
      const LocalAnswer want = reference(doc, form);
      ASSERT_EQ(got->prompt_tokens, want.prompt_tokens) << body;
      ASSERT_EQ(got->completion_tokens, want.completion_tokens) << body;
      ASSERT_EQ(got->text, want.text) << body;
      // Adds 1 when the reference found something. Without this tally the test could pass by
      // comparing empty answers only.
      compared += !want.text.empty() || want.prompt_tokens || want.completion_tokens;
    }
  }
  std::printf("%d of 40000 readings found a count or a text\n", compared);
  EXPECT_GT(compared, 300) << "the generator should reach the interesting fields often";
}

}  // namespace
