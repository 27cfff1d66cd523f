// Streamed answers of each wire form, read whole and a byte at a time: the text, the
// counts, the deltas on the way, and every way a stream can fall short of an answer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "stream_answer.h"

namespace {

using corvella::AnswerForm;
using corvella::StreamAnswer;
using corvella::StreamDelta;

// What a stream came to, in a form that one == can compare, including the order of the deltas.
// After a failure text and counts stay empty, while the deltas already handed out remain listed.
struct Outcome {
  bool ok = false;
  std::string error;
  std::string text;
  std::uint64_t prompt = 0, completion = 0;
  std::vector<std::string> deltas;  // as delta_json writes them
  bool operator==(const Outcome&) const = default;
  // GoogleTest finds this by argument-dependent lookup and prints it on a mismatch, where it would
  // otherwise show raw bytes.
  friend void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (o.ok ? "ok" : "failed: " + o.error) << " text=" << o.text << " counts=" << o.prompt << "," << o.completion
        << " deltas=";
    for (const auto& d : o.deltas) *os << d << " ";
  }
};

// Feeds the body in pieces of `step` bytes, which must not be 0 or the loop would not advance. A
// false from feed() means that the reader wants no more; finish() is called in either case, as it
// alone gives the verdict. For an empty body feed() is never called.
Outcome read(AnswerForm form, const std::string& body, std::size_t step) {
  Outcome out;
  StreamAnswer reader(form, [&](const StreamDelta& d) { out.deltas.push_back(corvella::delta_json(d)); });
  for (std::size_t i = 0; i < body.size(); i += step)
    if (!reader.feed(std::string_view(body).substr(i, step))) break;
  auto answer = reader.finish();
  out.ok = answer.ok();
  if (answer.ok()) {
    out.text = answer->text;
    out.prompt = answer->prompt_tokens;
    out.completion = answer->completion_tokens;
  } else {
    out.error = answer.error();
  }
  return out;
}

// One server-sent event, ended by its blank line. The text is pasted in as it stands, so it must
// already be valid inside a JSON string. The null usage must not produce a usage delta.
std::string chunk(const std::string& content) {
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + content +
         "\"},\"finish_reason\":null}],\"usage\":null}\n\n";
}
// The counts come in a chunk of their own with no choices, so a reader must not expect a first
// choice in every chunk.
const std::string kChatUsage = "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":21}}\n\n";
const std::string kDone = "data: [DONE]\n\n";
// The keys are in sorted order, which is why completionTokens stands before promptTokens.
const std::string kUsageDelta = R"({"usage":{"completionTokens":21,"promptTokens":9}})";

// The type appears both on the event line and in the data. `rest` is either empty or begins with a
// comma, as it follows straight after the type.
std::string anthropic(const std::string& type, const std::string& rest) {
  return "event: " + type + "\ndata: {\"type\":\"" + type + "\"" + rest + "}\n\n";
}
// The output count of 1 is provisional: it goes out as a first usage delta and is later replaced
// by the 21 of message_delta.
const std::string kAnthropicStart =
    anthropic("message_start", R"(,"message":{"id":"m","usage":{"input_tokens":9,"output_tokens":1}})");
std::string anthropic_text(const std::string& t) {
  return anthropic("content_block_delta", R"(,"index":0,"delta":{"type":"text_delta","text":")" + t + "\"}");
}
// message_delta brings only the output count, so the 9 input tokens must be kept from
// message_start for the final usage.
const std::string kAnthropicEnd =
    anthropic("content_block_stop", R"(,"index":0)") +
    anthropic("message_delta", R"(,"delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":21})") +
    anthropic("message_stop", "");

// One JSON object per line: the LF alone ends it, with no "data:" prefix and no blank line.
std::string ollama(const std::string& t) {
  return R"({"model":"m","message":{"role":"assistant","content":")" + t + "\"},\"done\":false}\n";
}
// Carries the end mark and the counts together. Its empty content adds no text delta.
const std::string kOllamaDone =
    R"({"model":"m","message":{"role":"assistant","content":""},"done":true,"prompt_eval_count":9,"eval_count":21})"
    "\n";

// Every stream is read twice, in one piece and byte by byte, and must give the same outcome both
// times, so the result cannot depend on where the network happens to cut it.
TEST(StreamAnswer, EachFormWholeAndInPieces) {
  struct Case {
    const char* name;
    AnswerForm form;
    std::string body;
    Outcome want;
  };
  // The accented letter takes two bytes in UTF-8, so the byte-wise pass splits it between two
  // feeds and the reader has to join it again.
  const std::string hi = R"({"text":"Hel"})", lo = "{\"text\":\"lo \u00e9\"}";
  // Counts replace each other and are not added up: completion counts of 1 and then 21 end as 21.
  // Usage deltas keep their place among the text as it arrived. Without any usage a chat stream
  // sends no usage delta, whereas an Ollama end line without counts still sends one with zeros.
  // Only a complete final event makes an answer; if its blank line or LF is missing, the stream
  // counts as cut.
  const Case cases[] = {
      {"chat, usage late",
       AnswerForm::ChatCompletion,
       chunk("Hel") + chunk("lo \u00e9") + kChatUsage + kDone,
       {true, "", "Hello \u00e9", 9, 21, {hi, lo, kUsageDelta}}},
      {"chat, usage early",
       AnswerForm::ChatCompletion,
       kChatUsage + chunk("Hel") + chunk("lo \u00e9") + kDone,
       {true, "", "Hello \u00e9", 9, 21, {kUsageDelta, hi, lo}}},
      {"chat, usage in the text's own chunks",
       AnswerForm::ChatCompletion,
       "data: "
       "{\"choices\":[{\"delta\":{\"content\":\"Hel\"}}],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":1}}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"lo "
       "\u00e9\"}}],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":21}}\n\n" +
           kDone,
       {true,
        "",
        "Hello \u00e9",
        9,
        21,
        {hi, R"({"usage":{"completionTokens":1,"promptTokens":9}})", lo, kUsageDelta}}},
      {"chat, usage missing",
       AnswerForm::ChatCompletion,
       chunk("Hel") + chunk("lo \u00e9") + kDone,
       {true, "", "Hello \u00e9", 0, 0, {hi, lo}}},
      {"chat, counts of the wrong type count 0",
       AnswerForm::ChatCompletion,
       "data: {\"usage\":{\"prompt_tokens\":-1,\"completion_tokens\":2.5}}\n\n" + kDone,
       {true, "", "", 0, 0, {R"({"usage":{"completionTokens":0,"promptTokens":0}})"}}},
      {"chat, role chunk and empty content skipped",
       AnswerForm::ChatCompletion,
       "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n" + chunk("Hel") + kDone,
       {true, "", "Hel", 0, 0, {hi}}},
      {"chat, whatever follows [DONE] is not read",
       AnswerForm::ChatCompletion,
       chunk("Hel") + kDone + chunk("x") + "garbage",
       {true, "", "Hel", 0, 0, {hi}}},
      {"chat, cut before [DONE]",
       AnswerForm::ChatCompletion,
       chunk("Hel") + chunk("lo \u00e9") + kChatUsage,
       {false, "the stream ended before its final event", "", 0, 0, {hi, lo, kUsageDelta}}},
      {"chat, cut inside [DONE]'s event",
       AnswerForm::ChatCompletion,
       chunk("Hel") + "data: [DONE]\n",
       {false, "the stream ended before its final event", "", 0, 0, {hi}}},
      {"chat, an error event",
       AnswerForm::ChatCompletion,
       chunk("Hel") + "data: {\"error\":{\"message\":\"overloaded\"}}\n\n" + kDone,
       {false, "the stream reported an error", "", 0, 0, {hi}}},
      {"empty stream",
       AnswerForm::ChatCompletion,
       "",
       {false, "the stream ended before its final event", "", 0, 0, {}}},
      {"anthropic",
       AnswerForm::AnthropicMessages,
       kAnthropicStart + anthropic("ping", "") + anthropic_text("Hel") + anthropic_text("lo \u00e9") + kAnthropicEnd,
       {true,
        "",
        "Hello \u00e9",
        9,
        21,
        {R"({"usage":{"completionTokens":1,"promptTokens":9}})", hi, lo, kUsageDelta}}},
      {"anthropic, input counted again in message_delta",
       AnswerForm::AnthropicMessages,
       kAnthropicStart + anthropic_text("Hel") +
           anthropic("message_delta", R"(,"usage":{"input_tokens":9,"output_tokens":21})") +
           anthropic("message_stop", ""),
       {true, "", "Hel", 9, 21, {R"({"usage":{"completionTokens":1,"promptTokens":9}})", hi, kUsageDelta}}},
      {"anthropic, usage missing",
       AnswerForm::AnthropicMessages,
       anthropic_text("Hel") + anthropic("message_stop", ""),
       {true, "", "Hel", 0, 0, {hi}}},
      {"anthropic, cut before message_stop",
       AnswerForm::AnthropicMessages,
       kAnthropicStart + anthropic_text("Hel") + anthropic("message_delta", R"(,"usage":{"output_tokens":21})"),
       {false,
        "the stream ended before its final event",
        "",
        0,
        0,
        {R"({"usage":{"completionTokens":1,"promptTokens":9}})", hi,
         R"({"usage":{"completionTokens":21,"promptTokens":9}})"}}},
      {"anthropic, an error event",
       AnswerForm::AnthropicMessages,
       kAnthropicStart + anthropic("error", R"(,"error":{"type":"overloaded_error"})"),
       {false, "the stream reported an error", "", 0, 0, {R"({"usage":{"completionTokens":1,"promptTokens":9}})"}}},
      {"ollama",
       AnswerForm::Ollama,
       ollama("Hel") + ollama("lo \u00e9") + kOllamaDone,
       {true, "", "Hello \u00e9", 9, 21, {hi, lo, kUsageDelta}}},
      {"ollama, usage missing",
       AnswerForm::Ollama,
       ollama("Hel") + "{\"done\":true}\n",
       {true, "", "Hel", 0, 0, {hi, R"({"usage":{"completionTokens":0,"promptTokens":0}})"}}},
      {"ollama, the last line without its LF",
       AnswerForm::Ollama,
       ollama("Hel") + kOllamaDone.substr(0, kOllamaDone.size() - 1),
       {false, "the stream ended before its final event", "", 0, 0, {hi}}},
      {"ollama, cut before done",
       AnswerForm::Ollama,
       ollama("Hel") + ollama("lo \u00e9"),
       {false, "the stream ended before its final event", "", 0, 0, {hi, lo}}},
      {"ollama, an error line",
       AnswerForm::Ollama,
       ollama("Hel") + "{\"error\":\"model not found\"}\n",
       {false, "the stream reported an error", "", 0, 0, {hi}}},
  };
  for (const auto& c : cases) {
    // One more than the size puts the whole body into a single feed.
    for (std::size_t step : {c.body.size() + 1, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (step == 1 ? " (1-byte pieces)" : " (one piece)"));
      EXPECT_EQ(read(c.form, c.body, step), c.want);
    }
  }
}

TEST(StreamAnswer, JsonThatIsNotJsonStopsTheStreamWithTheReadersWords) {
  for (AnswerForm form : {AnswerForm::ChatCompletion, AnswerForm::AnthropicMessages, AnswerForm::Ollama}) {
    // The JSON is cut short but the event or line around it is complete, so the fault lies in the
    // JSON and not in a stream that ended early.
    const std::string body = form == AnswerForm::Ollama ? "{\"message\":\n" : "data: {\"choices\":\n\n";
    // A valid ending follows, and it must not turn the failed stream into an answer.
    Outcome out = read(form, body + (form == AnswerForm::Ollama ? kOllamaDone : kDone), 1);
    EXPECT_FALSE(out.ok);
    // Only this part is looked for, as the rest of the wording is the JSON library's own.
    EXPECT_NE(out.error.find("parse error"), std::string::npos) << out.error;
  }
}

TEST(StreamAnswer, DeltaJsonIsCompactWithSortedKeys) {
  // The quote and the newline are escaped, as JSON demands, while the accented letter stays as
  // plain UTF-8.
  EXPECT_EQ(corvella::delta_json({StreamDelta::Kind::Text, "a\"\n\u00e9"}), "{\"text\":\"a\\\"\\n\u00e9\"}");
  // The largest 64-bit unsigned value: going through a signed or floating type on the way would
  // change its digits. The empty text is left out, since the kind decides what is written.
  EXPECT_EQ(corvella::delta_json({StreamDelta::Kind::Usage, {}, 3, 18446744073709551615ull}),
            R"({"usage":{"completionTokens":18446744073709551615,"promptTokens":3}})");
}

}  // namespace
