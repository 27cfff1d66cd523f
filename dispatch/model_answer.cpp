/*
 * Reads the counts and the text of a model's answer in a single pass, for three answer layouts.
 * The layouts differ only in child_role() and element_role(), which map keys and array positions
 * to roles; the rest works on roles alone. Each value passes through begin_value(), which looks up
 * its role from the top frame and undoes what an earlier value of the same place stored.
 * Containers then push a frame and pop it when they end, so the stack mirrors the nesting at every
 * moment.
 */
#include "model_answer.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "json_reader.h"

namespace corvella {

namespace {

using nlohmann::json;

// What a value in the answer is to us, decided by the keys and indices above it.
enum class Role {
  Root,
  Other,
  Message,
  Usage,
  Choices,
  FirstChoice,
  ChoiceMessage,
  Content,
  ContentPart,
  PartText,
  PromptCount,
  CompletionCount,
  Text
};

class AnswerReader final : public JsonReader {
 public:
  explicit AnswerReader(AnswerForm form) : form_(form) {}

  ModelAnswer answer;

  bool number_unsigned(number_unsigned_t value) override {
    const Role role = begin_value();
    if (role == Role::PromptCount) answer.prompt_tokens = value;
    if (role == Role::CompletionCount) answer.completion_tokens = value;
    return true;
  }
  bool string(string_t& value) override {
    const Role role = begin_value();
    // A Text value is the whole answer and replaces it, while a PartText value is one piece and is
    // appended to the pieces before it.
    if (role == Role::Text) answer.text = std::move(value);
    if (role == Role::PartText) answer.text += value;
    return true;
  }
  bool key(string_t& name) override {
    // The role waits in the object's frame until begin_value() picks it up for the value after
    // this key.
    stack_.back().child = child_role(stack_.back().role, name);
    return true;
  }

 private:
  struct Frame {
    Role role;
    bool array;
    std::size_t index = 0;       // elements begun so far (arrays)
    Role child = Role::Other;    // role of the value after the last key (objects)
    std::size_t text_start = 0;  // length of the joined text before this content part
  };

  Role child_role(Role parent, std::string_view key) const {
    switch (form_) {
      case AnswerForm::Ollama:
        if (parent == Role::Root) {
          if (key == "prompt_eval_count") return Role::PromptCount;
          if (key == "eval_count") return Role::CompletionCount;
          if (key == "message") return Role::Message;
        }
        if (parent == Role::Message && key == "content") return Role::Text;
        return Role::Other;
      case AnswerForm::ChatCompletion:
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
      case AnswerForm::AnthropicMessages:
        if (parent == Role::Root) {
          if (key == "usage") return Role::Usage;
          if (key == "content") return Role::Content;
        }
        if (parent == Role::Usage) {
          if (key == "input_tokens") return Role::PromptCount;
          if (key == "output_tokens") return Role::CompletionCount;
        }
        if (parent == Role::ContentPart && key == "text") return Role::PartText;
        return Role::Other;
    }
    return Role::Other;
  }

  Role element_role(const Frame& parent) const {
    // Only the first choice counts, but every element of "content" can add text, so the index
    // matters for choices alone.
    if (parent.role == Role::Choices && parent.index == 0) return Role::FirstChoice;
    if (parent.role == Role::Content) return Role::ContentPart;
    return Role::Other;
  }

  // A value begins: find its role and forget what an earlier value of the same
  // place gave, so that the last of repeated keys counts.
  Role begin_value() {
    Role role = Role::Root;
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      if (parent.array) {
        role = element_role(parent);
        // Raised only after element_role() has looked at it; the other way round the first choice
        // would be seen as index 1 and missed.
        ++parent.index;
      } else {
        role = parent.child;
      }
    }
    switch (role) {
      case Role::PromptCount:
        answer.prompt_tokens = 0;
        break;
      case Role::CompletionCount:
        answer.completion_tokens = 0;
        break;
      case Role::Usage:
        // A repeated "usage" drops both counts, even if the new one names just one of them or is
        // not an object.
        answer.prompt_tokens = answer.completion_tokens = 0;
        break;
      case Role::Message:
      case Role::Choices:
      case Role::FirstChoice:
      case Role::ChoiceMessage:
      case Role::Content:
      case Role::Text:
        answer.text.clear();
        break;
      case Role::PartText:
        // Cuts back to where this part began, so a repeated "text" replaces only its own piece.
        // For [{"text":"ab"},{"text":"c","text":"d"}] the second part starts at length 2: "abc" is
        // cut to "ab", then "d" makes "abd". The top frame is the part itself, since PartText
        // comes only from a key in a ContentPart.
        answer.text.resize(stack_.back().text_start);
        break;
      default:
        break;
    }
    return role;
  }

  bool scalar() override {
    begin_value();
    return true;
  }

  bool open(bool array) override {
    const Role role = begin_value();
    // The stack holds the containers already open, so the 256th is still accepted and the 257th
    // ends the reading.
    if (stack_.size() >= kMaxAnswerDepth) {
      error = "the JSON is nested more than " + std::to_string(kMaxAnswerDepth) + " levels deep";
      return false;
    }
    // "choices" and "content" matter only as arrays, everything else only as an object.
    const bool wants_array = role == Role::Choices || role == Role::Content;
    const bool wanted = array == wants_array;
    // The text length is taken after begin_value() has done its clearing, so a content part
    // records exactly the joined text of the parts before it. A container of the wrong kind is
    // pushed as Other: it keeps the pops balanced while its contents are ignored.
    stack_.push_back({wanted ? role : Role::Other, array, 0, Role::Other, answer.text.size()});
    return true;
  }

  bool close() override {
    stack_.pop_back();
    return true;
  }

  AnswerForm form_;
  std::vector<Frame> stack_;
};

}  // namespace

Expected<ModelAnswer> read_model_answer(const std::string& body, AnswerForm form) {
  AnswerReader reader(form);
  if (!reader.read(body)) {
    // The reader's own message wins, such as the depth limit's; the fixed text covers a failure
    // that left none.
    return Failure{reader.error.empty() ? std::string("the answer is not JSON") : reader.error};
  }
  return std::move(reader.answer);
}

}  // namespace corvella
