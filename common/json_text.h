// The one way the host writes JSON: compact (no white space), text outside ASCII as
// UTF-8, and bytes that are not UTF-8 (only code can put them there, never a reader)
// replaced by U+FFFD rather than failing the whole write. Object members come in the
// value's own order: `json` sorts them by name, `ordered_json` keeps insertion order.
//
// Floats are written in their shortest exact decimal form (the fewest digits that
// read back as the same double) and always carry a fraction or an exponent:
//   42.0   0.0   -0.0   0.1   123.5   1000000000000000.0   1e16   1.5e16
//   0.0001   0.00001   1e-6   1e-7   1.5e-7   1e21   5e-324
// Plain digits from 1e-5 up to below 1e16, an exponent (no "+", no leading zeros)
// outside. nlohmann's own writer pads the exponent (1e-07, 1e+21); it is not used.
// A float that is not finite is written as null.
#pragma once

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvella {

// Appends the shortest form of `value` as described above.
void append_json_float(std::string& out, double value);
// Appends `text` as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);

template <class BasicJson>
void append_compact_json(std::string& out, const BasicJson& value) {
  using Kind = typename BasicJson::value_t;
  switch (value.type()) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case Kind::number_integer:
    case Kind::number_unsigned: {
      char digits[24];
      const auto written = value.type() == Kind::number_integer
                               ? std::to_chars(digits, digits + sizeof digits,
                                               value.template get_ref<const typename BasicJson::number_integer_t&>())
                               : std::to_chars(digits, digits + sizeof digits,
                                               value.template get_ref<const typename BasicJson::number_unsigned_t&>());
      out.append(digits, written.ptr);
      return;
    }
    case Kind::number_float:
      append_json_float(out, value.template get_ref<const typename BasicJson::number_float_t&>());
      return;
    case Kind::string:
      append_json_string(out, value.template get_ref<const typename BasicJson::string_t&>());
      return;
    case Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.template get_ref<const typename BasicJson::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_compact_json(out, element);
      }
      out += ']';
      return;
    }
    case Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.template get_ref<const typename BasicJson::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, name);
        out += ':';
        append_compact_json(out, member);
      }
      out += '}';
      return;
    }
    case Kind::binary:
    case Kind::discarded:
      // Never built by the host: nlohmann's own text for them.
      out += value.dump(-1, ' ', false, BasicJson::error_handler_t::replace);
      return;
  }
}

template <class BasicJson>
std::string compact_json(const BasicJson& value) {
  std::string out;
  append_compact_json(out, value);
  return out;
}

// `text` as a JSON string literal.
inline std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace corvella
