// Framing of streamed answers, fed in pieces of any size as they arrive: server-sent
// events (the cloud providers, OpenAI-compatible servers) and newline-delimited JSON
// (Ollama). Each complete frame goes to the caller at once; a frame still open when
// the bytes end is never delivered.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

namespace corvella {

// Server-sent events as the HTML standard reads them: lines end in CR, LF or CRLF;
// "data" lines of one event are joined with LF; "event" names it; a blank line
// dispatches it (one without data is dropped); comments and other fields are skipped.
class SseReader {
 public:
  // Returns false to stop reading: `feed` then returns false too.
  using OnEvent = std::function<bool(std::string_view event, std::string_view data)>;
  explicit SseReader(OnEvent on_event) : on_event_(std::move(on_event)) {}

  bool feed(std::string_view bytes);

 private:
  bool scan(std::string_view bytes);
  bool line(std::string_view text);

  OnEvent on_event_;
  std::string partial_;    // a line not yet ended
  bool after_cr_ = false;  // an LF right now ends nothing: it completes a CRLF
  bool started_ = false;   // a leading byte order mark has been looked for
  std::string head_;       // the first bytes while that is not yet decided
  std::string event_;
  std::string data_;
  bool has_data_ = false;
};

// Lines ended by LF (a CR before it is dropped); empty lines are skipped.
class LineReader {
 public:
  using OnLine = std::function<bool(std::string_view line)>;
  explicit LineReader(OnLine on_line) : on_line_(std::move(on_line)) {}

  bool feed(std::string_view bytes);

 private:
  OnLine on_line_;
  std::string partial_;
};

}  // namespace corvella
