/*
 * Turns streamed model output into deltas and one collected answer. Bytes given to feed go to the
 * frame reader chosen for the answer form, which calls State::frame for each complete event or
 * line; that parses the JSON, updates the answer and reports to the caller's callback before feed
 * returns. Two fields steer the rest: a non-empty error means the stream is bad, and finished
 * means its final event was seen. Call finish once, after the last feed.
 */
#include "stream_answer.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "json_text.h"
#include "stream_frames.h"

namespace corvella {

namespace {

using nlohmann::json;

constexpr std::string_view kEndedEarly = "the stream ended before its final event";
constexpr std::string_view kStreamError = "the stream reported an error";

// Counts only from non-negative JSON integers, as in whole answers.
std::uint64_t count(const json& object, const char* key) {
  auto it = object.find(key);
  // The JSON parser stores integers without a minus sign as unsigned, so 12 is taken, while -1,
  // 12.0 and "12" all count as 0.
  if (it == object.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

// Gives null for a non-object as well as for an absent key, so chained lookups pass over events of
// an unexpected shape instead of throwing.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::string delta_json(const StreamDelta& delta) {
  json out = json::object();
  if (delta.kind == StreamDelta::Kind::Text) {
    out["text"] = std::string(delta.text);
  } else {
    out["usage"] = {{"completionTokens", delta.completion_tokens}, {"promptTokens", delta.prompt_tokens}};
  }
  return compact_json(out);
}

// Everything one stream needs between calls to feed. The frame callbacks capture this, so a State
// must never be copied or moved; StreamAnswer keeps it behind a unique_ptr at one address.
struct StreamAnswer::State {
  AnswerForm form;
  OnDelta on_delta;
  ModelAnswer answer;
  std::string error;
  bool finished = false;  // the final event has come
  std::variant<SseReader, LineReader> frames;

  State(AnswerForm f, OnDelta d)
      : form(f),
        on_delta(std::move(d)),
        frames(f == AnswerForm::Ollama
                   ? std::variant<SseReader, LineReader>(std::in_place_type<LineReader>,
                                                         [this](std::string_view line) { return frame({}, line); })
                   : std::variant<SseReader, LineReader>(
                         std::in_place_type<SseReader>,
                         [this](std::string_view event, std::string_view data) { return frame(event, data); })) {}

  void text(const json& value) {
    if (!value.is_string()) return;
    // A reference into the parsed event, not a copy. The delta's text view points at the same
    // bytes, so a callback that wants the text after it returns must copy it.
    const std::string& piece = value.get_ref<const std::string&>();
    if (piece.empty()) return;
    answer.text.append(piece);
    if (on_delta) on_delta({StreamDelta::Kind::Text, piece});
  }

  void usage() {
    if (on_delta) on_delta({StreamDelta::Kind::Usage, {}, answer.prompt_tokens, answer.completion_tokens});
  }

  // Returns false so that frame can hand the result straight to the reader, which then stops. The
  // reason must not be empty, because feed and finish recognise a bad stream by a non-empty error.
  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }

  // One event (or line); false stops the stream.
  bool frame(std::string_view, std::string_view data) {
    if (finished) return true;  // whatever follows the final event is not read
    // This marker is not JSON, so it has to be caught before the parse below, which would
    // otherwise fail the stream at its normal end.
    if (form == AnswerForm::ChatCompletion && data == "[DONE]") {
      finished = true;
      return true;
    }
    // Parsing without exceptions keeps the normal path plain; only a bad event is parsed a second
    // time, with exceptions on, to obtain the message.
    json event = json::parse(data, nullptr, false);
    if (event.is_discarded()) {
      // The reader's own description of what is wrong with the JSON.
      try {
        [[maybe_unused]] const json again = json::parse(data);
      } catch (const json::exception& e) {
        return fail(e.what());
      }
      return fail("bad JSON in the stream");
    }
    if (!event.is_object()) return true;
    if (event.contains("error")) return fail(std::string(kStreamError));
    switch (form) {
      case AnswerForm::ChatCompletion: {
        if (const json* choices = member(event, "choices"); choices && choices->is_array() && !choices->empty()) {
          if (const json* delta = member((*choices)[0], "delta"))
            if (const json* content = member(*delta, "content")) text(*content);
        }
        // Checked apart from the choices, so an event whose choices list is empty can still bring
        // the counts.
        if (const json* u = member(event, "usage"); u && u->is_object()) {
          answer.prompt_tokens = count(*u, "prompt_tokens");
          answer.completion_tokens = count(*u, "completion_tokens");
          usage();
        }
        return true;
      }
      case AnswerForm::AnthropicMessages: {
        const json* type = member(event, "type");
        if (!type || !type->is_string()) return true;
        const std::string& kind = type->get_ref<const std::string&>();
        if (kind == "content_block_delta") {
          if (const json* delta = member(event, "delta"))
            if (const json* t = member(*delta, "text")) text(*t);
        } else if (kind == "message_start") {
          if (const json* message = member(event, "message"))
            if (const json* u = member(*message, "usage"); u && u->is_object()) {
              answer.prompt_tokens = count(*u, "input_tokens");
              answer.completion_tokens = count(*u, "output_tokens");
              usage();
            }
        } else if (kind == "message_delta") {
          // If message_start gave 25 input and 1 output tokens and this event has only
          // output_tokens 15, the answer then holds 25 and 15. Without the contains checks the
          // missing input count would become 0.
          if (const json* u = member(event, "usage"); u && u->is_object()) {
            // Later counts replace earlier ones; a count this event leaves out stays.
            if (u->contains("input_tokens")) answer.prompt_tokens = count(*u, "input_tokens");
            if (u->contains("output_tokens")) answer.completion_tokens = count(*u, "output_tokens");
            usage();
          }
        } else if (kind == "message_stop") {
          finished = true;
        } else if (kind == "error") {
          return fail(std::string(kStreamError));
        }
        return true;
      }
      case AnswerForm::Ollama: {
        if (const json* message = member(event, "message"))
          if (const json* content = member(*message, "content")) text(*content);
        // The text of this line has been taken above, so a last piece of content is delivered
        // before the counts and the end.
        if (const json* done = member(event, "done"); done && done->is_boolean() && done->get<bool>()) {
          answer.prompt_tokens = count(event, "prompt_eval_count");
          answer.completion_tokens = count(event, "eval_count");
          usage();
          finished = true;
        }
        return true;
      }
    }
    return true;
  }
};

StreamAnswer::StreamAnswer(AnswerForm form, OnDelta on_delta)
    : state_(std::make_unique<State>(form, std::move(on_delta))) {}
StreamAnswer::~StreamAnswer() = default;

// After an error every further call returns false; after the final event bytes are accepted but no
// longer framed, so trailing data cannot spoil a complete answer.
bool StreamAnswer::feed(std::string_view bytes) {
  if (!state_->error.empty()) return false;
  if (state_->finished) return true;
  return std::visit([&](auto& frames) { return frames.feed(bytes); }, state_->frames) || state_->error.empty();
}

const std::string& StreamAnswer::error() const { return state_->error; }

Expected<ModelAnswer> StreamAnswer::finish() {
  if (!state_->error.empty()) return Failure{state_->error};
  if (!state_->finished) return Failure{std::string(kEndedEarly)};
  // Moves the answer out, so a second call would not return the same text.
  return std::move(state_->answer);
}

}  // namespace corvella
