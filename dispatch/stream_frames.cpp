/*
 * Cuts a byte stream into frames whatever the size of the pieces it comes in. Each reader keeps an
 * unfinished line in partial_ and joins it with the next piece; a line that lies whole within one
 * piece is passed on as a view, without a copy. A callback that returns false ends the feed at
 * once, and the rest of that piece is dropped.
 */
#include "stream_frames.h"

namespace corvella {

bool SseReader::feed(std::string_view bytes) {
  if (!started_) {
    // A byte order mark may open the stream, and may arrive a byte at a time.
    const std::string_view bom = "\xEF\xBB\xBF";
    while (!bytes.empty() && head_.size() < bom.size()) {
      head_.push_back(bytes.front());
      bytes.remove_prefix(1);
      if (bom.substr(0, head_.size()) != head_) break;
    }
    // All bytes so far match the mark but it is incomplete, so wait for more. If EF BB is followed
    // by "d", the loop stops at the mismatch and all three bytes are scanned as ordinary text.
    if (head_.size() < bom.size() && bom.substr(0, head_.size()) == head_) return true;
    started_ = true;
    std::string head = std::move(head_);
    head_.clear();
    if (head == bom) head.clear();
    if (!scan(head)) return false;
  }
  return scan(bytes);
}

bool SseReader::scan(std::string_view bytes) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n') continue;
    // Completes a CRLF, even when the CR ended the previous piece. Without this the LF would count
    // as a blank line and dispatch the event too early.
    if (c == '\n' && after_cr_ && i == start && partial_.empty()) {
      after_cr_ = false;
      start = i + 1;
      continue;
    }
    std::string_view text = bytes.substr(start, i - start);
    bool ok;
    if (!partial_.empty()) {
      partial_.append(text);
      std::string whole = std::move(partial_);
      partial_.clear();
      ok = line(whole);
    } else {
      ok = line(text);
    }
    after_cr_ = c == '\r';
    start = i + 1;
    if (!ok) return false;
  }
  if (start < bytes.size()) {
    partial_.append(bytes.substr(start));
    after_cr_ = false;
  }
  return true;
}

bool SseReader::line(std::string_view text) {
  if (text.empty()) {
    if (!has_data_) {
      event_.clear();
      return true;
    }
    // Each data line added an LF, so "a" and "b" are stored as "a\nb\n"; dropping the last one
    // leaves "a\nb".
    if (!data_.empty() && data_.back() == '\n') data_.pop_back();
    const bool go_on = on_event_(event_, data_);
    event_.clear();
    data_.clear();
    has_data_ = false;
    return go_on;
  }
  if (text.front() == ':') return true;
  std::string_view field = text, value;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    field = text.substr(0, colon);
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    data_.append(value).push_back('\n');
    has_data_ = true;
  } else if (field == "event") {
    event_.assign(value);
  }
  return true;
}

bool LineReader::feed(std::string_view bytes) {
  std::size_t start = 0;
  for (std::size_t end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n', start)) {
    std::string_view text = bytes.substr(start, end - start);
    // Declared outside the branch because text may view it until the callback returns.
    std::string joined;
    if (!partial_.empty()) {
      joined = std::move(partial_);
      partial_.clear();
      joined.append(text);
      text = joined;
    }
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    start = end + 1;
    if (!text.empty() && !on_line_(text)) return false;
  }
  partial_.append(bytes.substr(start));
  return true;
}

}  // namespace corvella
