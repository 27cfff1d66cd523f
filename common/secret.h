// A secret in memory (an API key, a header that carries one): it wipes its bytes when
// it goes, with a call the compiler may not drop, and every copy wipes its own.
// Copies the secret passes through outside this type (libcurl's buffers, the TLS
// library's) are not wiped; the point is that none of ours outlives its use.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace corvella {

// Zeroes the whole buffer of `text` (its unused capacity included), then empties it.
inline void wipe_string(std::string& text) noexcept {
  text.resize(text.capacity());  // within capacity: no allocation, and the spare bytes become part of the wipe
#if defined(_WIN32)
  SecureZeroMemory(text.data(), text.size());
#elif defined(__APPLE__)
  memset_s(text.data(), text.size(), 0, text.size());
#else
  explicit_bzero(text.data(), text.size());
#endif
  text.clear();
}

class Secret {
 public:
  Secret() = default;
  // Public text (header names' values such as a version) may convert implicitly.
  Secret(const char* text) : text_(text) {}
  explicit Secret(std::string_view text) : text_(text) {}
  // Takes the text and wipes what the move leaves behind in `text`.
  explicit Secret(std::string&& text) noexcept : text_(std::move(text)) { wipe_string(text); }
  // The pieces joined, built in one buffer so no partial copy is left unwiped.
  static Secret joined(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (auto p : pieces) size += p.size();
    std::string text;
    text.reserve(size);
    for (auto p : pieces) text.append(p);
    return Secret(std::move(text));
  }

  Secret(const Secret& other) : text_(other.text_) {}
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { wipe_string(other.text_); }
  Secret& operator=(const Secret& other) {
    if (this != &other) {
      wipe_string(text_);
      text_ = other.text_;
    }
    return *this;
  }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe_string(text_);
      text_ = std::move(other.text_);
      wipe_string(other.text_);
    }
    return *this;
  }
  ~Secret() { wipe_string(text_); }

  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }

 private:
  std::string text_;
};

}  // namespace corvella
