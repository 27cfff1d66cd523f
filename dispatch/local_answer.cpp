/*
 * Pulls the token counts and the text out of a local runtime's JSON answer in one pass of SAX
 * callbacks. The stack holds one frame for each open object or array. A key stores the role of the
 * value to come in the top frame, and begin_value() reads that role when the value starts, clears
 * what the same place gave before and hands the role back to the callback, which stores the value
 * if it is wanted. A callback that returns false ends the parse, and the message left in the
 * reader becomes the failure.
 */
#include "local_answer.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace corvella {

namespace {

using nlohmann::json;

// Deeper answers are refused: nobody's model server nests that far.
constexpr std::size_t kMaxDepth = 256;

// What a value in the answer is to us, decided by the keys and indices above it.
enum class Role { Root, Other, Message, Usage, Choices, FirstChoice, ChoiceMessage, PromptCount, CompletionCount, Text };

class AnswerReader final : public nlohmann::json_sax<json> {
 public:
  explicit AnswerReader(LocalForm form) : form_(form) {}

  LocalAnswer answer;
  std::string error;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }  // only negatives arrive here
  // begin_value() must run before the store: it zeroes the count an earlier key gave, and run
  // afterwards it would wipe the new value.
  bool number_unsigned(number_unsigned_t value) override {
    const Role role = begin_value();
    if (role == Role::PromptCount) answer.prompt_tokens = value;
    if (role == Role::CompletionCount) answer.completion_tokens = value;
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (begin_value() == Role::Text) answer.text = std::move(value);
    return true;
  }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t& name) override {
    // A key arrives only inside an open object, so the stack has a top here.
    stack_.back().child = child_role(stack_.back().role, name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    // Drops the library's tag up to the first "] ", so "[json.exception.parse_error.101] parse
    // error" becomes "parse error".
    if (error.rfind("[json.exception.", 0) == 0) {
      const auto end = error.find("] ");
      if (end != std::string::npos) error.erase(0, end + 2);
    }
    return false;
  }

 private:
  struct Frame {
    Role role;
    bool array;
    std::size_t index = 0;    // elements begun so far (arrays)
    Role child = Role::Other;  // role of the value after the last key (objects)
  };

  Role child_role(Role parent, std::string_view key) const {
    if (form_ == LocalForm::Ollama) {
      if (parent == Role::Root) {
        if (key == "prompt_eval_count") return Role::PromptCount;
        if (key == "eval_count") return Role::CompletionCount;
        if (key == "message") return Role::Message;
      }
      if (parent == Role::Message && key == "content") return Role::Text;
      return Role::Other;
    }
    if (parent == Role::Root) {
      if (key == "usage") return Role::Usage;
      if (key == "choices") return Role::Choices;
    }
    if (parent == Role::Usage) {
      if (key == "prompt_tokens") return Role::PromptCount;
      if (key == "completion_tokens") return Role::CompletionCount;
    }
    if (parent == Role::FirstChoice && key == "message") return Role::ChoiceMessage;
    if (parent == Role::ChoiceMessage && key == "content") return Role::Text;
    return Role::Other;
  }

  // A value begins: find its role and forget what an earlier value of the same
  // place gave, so that the last of repeated keys counts.
  Role begin_value() {
    Role role = Role::Root;
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      if (parent.array) {
        // The index is read before it is raised, so only the element at 0 is FirstChoice. Later
        // choices are Other and leave the text alone.
        role = parent.role == Role::Choices && parent.index == 0 ? Role::FirstChoice : Role::Other;
        ++parent.index;
      } else {
        role = parent.child;
      }
    }
    // This runs for a value of whatever type, so {"usage":{"prompt_tokens":5},"usage":null} ends
    // with 0, not 5.
    switch (role) {
      case Role::PromptCount: answer.prompt_tokens = 0; break;
      case Role::CompletionCount: answer.completion_tokens = 0; break;
      case Role::Usage: answer.prompt_tokens = answer.completion_tokens = 0; break;
      case Role::Message: case Role::Choices: case Role::FirstChoice: case Role::ChoiceMessage: case Role::Text:
        answer.text.clear();
        break;
      default: break;
    }
    return role;
  }

  bool scalar() {
    begin_value();
    return true;
  }

  bool open(bool array) {
    const Role role = begin_value();
    // Tested before the push: 256 containers may be open at once, and the 257th stops the parse.
    if (stack_.size() >= kMaxDepth) {
      error = "the JSON is nested more than " + std::to_string(kMaxDepth) + " levels deep";
      return false;
    }
    // "choices" matters only as an array, everything else only as an object.
    const bool wanted = array == (role == Role::Choices);
    // A container of the wrong kind still gets a frame, because close() pops one for each end. As
    // Other it matches nothing, and neither does anything nested in it.
    stack_.push_back({wanted ? role : Role::Other, array});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  LocalForm form_;
  std::vector<Frame> stack_;
};

}  // namespace

Expected<LocalAnswer> read_local_answer(const std::string& body, LocalForm form) {
  AnswerReader reader(form);
  if (!json::sax_parse(body, &reader)) {
    // The parse can only be reported with some text, so a fixed one stands in when no callback
    // left a message.
    return Failure{reader.error.empty() ? std::string("the answer is not JSON") : reader.error};
  }
  return std::move(reader.answer);
}

}  // namespace corvella
