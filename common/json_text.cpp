#include "json_text.h"

#include <cmath>
#include <cstdlib>
#include <system_error>

#include "utf8.h"

namespace corvella {

namespace {

// Up to this decimal exponent (exclusive) a float is written in plain digits.
constexpr int kPlainBelow = 16;
// From this one (inclusive): 0.00001 is plain, 0.000001 is 1e-6.
constexpr int kPlainFrom = -5;

void append_exponent(std::string& out, int exponent) {
  out += 'e';
  char digits[8];
  const auto written = std::to_chars(digits, digits + sizeof digits, exponent);
  out.append(digits, written.ptr);
}

// Text whose bytes are UTF-8: the escapes JSON needs, everything else as it is.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

}  // namespace

void append_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest digits that read back as `value` (the standard library guarantees
  // both), in scientific form: [-]d[.ddd]e±XX.
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  // The significant digits without the point: value = 0.d1d2…dn × 10^(exponent + 1).
  char digits[20];
  std::size_t count = 0;
  for (char c : mantissa)
    if (c != '.') digits[count++] = c;
  const std::string_view significant(digits, count);
  const int point = exponent + 1;  // digits before the decimal point
  const auto n = static_cast<int>(count);

  if (exponent >= 0 && exponent < kPlainBelow) {
    if (point >= n) {  // an integral value: the digits, zeros, ".0"
      out += significant;
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      out += significant.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += significant.substr(static_cast<std::size_t>(point));
    }
  } else if (exponent < 0 && exponent >= kPlainFrom) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += significant;
  } else {
    out += significant.front();
    if (n > 1) {
      out += '.';
      out += significant.substr(1);
    }
    append_exponent(out, exponent);
  }
}

void append_json_string(std::string& out, std::string_view text) {
  if (is_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, lossy_utf8(text));
  }
}

}  // namespace corvella
