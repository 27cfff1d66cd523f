// A model's answer read from its streamed form as the bytes arrive: the pieces of
// text and the token counts go to the caller at once, and the whole answer is there
// at the end. Chat completions and Anthropic's messages come as server-sent events,
// Ollama's chat as newline-delimited JSON. An answer is whole only once its final
// event has come ("[DONE]", "message_stop", a line with "done": true); a stream that
// ends before that is an error, never a short answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "expected.h"
#include "http_client.h"
#include "model_answer.h"

namespace corvella {

// One piece of a streamed answer: new text, or the counts so far.
struct StreamDelta {
  enum class Kind { Text, Usage };
  Kind kind = Kind::Text;
  std::string_view text;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
};

// {"text":"..."} or {"usage":{"completionTokens":N,"promptTokens":N}}, compact.
std::string delta_json(const StreamDelta& delta);

// What a caller passes to ask for an answer's streamed form: each delta goes to
// `on_delta` as it arrives, in order, on the thread making the request; cancelling
// `cancel` (when set) ends the request at once with `kRequestCancelled`.
struct StreamHooks {
  std::function<void(const StreamDelta&)> on_delta;
  std::shared_ptr<CancelSignal> cancel;
};

class StreamAnswer {
 public:
  using OnDelta = std::function<void(const StreamDelta&)>;
  StreamAnswer(AnswerForm form, OnDelta on_delta);
  ~StreamAnswer();
  StreamAnswer(const StreamAnswer&) = delete;
  StreamAnswer& operator=(const StreamAnswer&) = delete;

  // False once the stream is found bad; `error()` says why and nothing more is read.
  bool feed(std::string_view bytes);
  const std::string& error() const;

  // The whole answer (text joined, the last counts reported), or why there is none:
  // the stream was bad, reported an error, or ended before its final event.
  Expected<ModelAnswer> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvella
