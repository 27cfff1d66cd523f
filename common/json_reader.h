// The scaffolding shared by the host's streaming JSON readers (nlohmann's SAX
// interface), which take what they need from a text as it streams past instead of
// building its tree. A reader overrides only the events it cares about: every scalar
// it does not take goes to `scalar()`, containers to `open()` and `close()`. A text
// that is not JSON stops the reading, with the parser's description in `error`.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvella {

// The parser's description of a syntax error without its "[json.exception…] " tag and
// without the excerpt of the text, which may echo a request or a secret.
inline std::string reader_error_text(std::string_view what) {
  std::string text(what);
  if (text.rfind("[json.exception.", 0) == 0) {
    if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  if (const auto excerpt = text.find("; last read"); excerpt != std::string::npos) text.erase(excerpt);
  return text;
}

class JsonReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Reads the whole of `text`: false when it is not JSON or the reader stopped.
  bool read(std::string_view text) { return nlohmann::json::sax_parse(text, this); }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }  // only negatives arrive here
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }  // never in JSON text
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = reader_error_text(e.what());
    return false;
  }

  std::string error;  // why the text is not JSON, or why the reader stopped

 protected:
  // A scalar the reader did not take; false stops the reading.
  virtual bool scalar() { return true; }
  // An object or array begins (`array` tells which) or ends; false stops the reading.
  virtual bool open(bool array) = 0;
  virtual bool close() = 0;
};

}  // namespace corvella
