/*
 * Turns the JSON text of a call into an object and hands out typed values from it by key. Text
 * goes first through parse_args, which measures nesting before it parses; the Args constructor
 * then accepts an object or null. Each getter looks its key up through find or require, checks the
 * JSON type and copies or converts the value. What does not fit ends in a BridgeRejection, which
 * the router answers as Rejected rather than Failed.
 */
#include "command_args.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stream_id.h"

namespace corvella {

using json = nlohmann::json;

namespace {

// The deepest nesting of arrays and objects in `text`, counted without building
// anything; stops counting once past `limit`. Brackets inside strings do not count.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  // For `[{"a":"]"}]` depth goes to 1, then 2, the bracket in the string is skipped, and the
  // result is 2.
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is stepped over, so an escaped quote does not end the
      // string and expose its brackets to the count.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // The result is then limit + 1, which is all the caller needs to refuse the text.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket at depth 0 is ignored, since the unsigned depth would wrap round; the
      // parser reports such text afterwards.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

json parse_args(std::string_view command, std::string_view text) {
  // Must come before the parse, because building and destroying a deeply nested document is what
  // the limit guards against.
  if (nesting_depth(text, kMaxArgumentDepth) > kMaxArgumentDepth)
    throw BridgeRejection("invalid args for command " + std::string(command) + ": nested more than " +
                          std::to_string(kMaxArgumentDepth) + " levels deep");
  // With exceptions turned off, malformed or empty text yields a discarded value, which is turned
  // into a rejection below.
  json args = json::parse(text.begin(), text.end(), nullptr, false);
  if (args.is_discarded())
    throw BridgeRejection("invalid args for command " + std::string(command) + ": not valid JSON");
  return args;
}

Args::Args(std::string command, json object) : command_(std::move(command)), object_(std::move(object)) {
  // Null stands for a call without arguments; as an empty object it lets the getters report
  // missing keys in the usual way.
  if (object_.is_null()) object_ = json::object();
  if (!object_.is_object())
    throw BridgeRejection("invalid args for command " + command_ + ": arguments must be a JSON object");
}

// Absent and null look the same to every getter. The pointer refers into object_, so it is good
// only while this Args lives.
const json* Args::find(std::string_view key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

const json& Args::require(std::string_view key) const {
  const json* v = find(key);
  if (!v)
    throw BridgeRejection("invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " +
                          command_ + " missing required key " + std::string(key));
  return *v;
}

void Args::reject(std::string_view key, std::string_view expected) const {
  throw BridgeRejection("invalid args `" + std::string(key) + "` for command `" + command_ + "`: expected " +
                        std::string(expected));
}

// Returns v as a whole number from 0 to max, or rejects with `expected` as the wording. The parser
// stores non-negative integers as unsigned, negative ones as signed, and fractions, exponents or
// integers too large for 64 bits as doubles, hence three branches.
std::uint64_t Args::unsigned_in_range(const json& v, std::string_view key, std::uint64_t max,
                                      std::string_view expected) const {
  // Tested before is_number_integer, which is also true for unsigned values: read as int64, a
  // number above 2^63 - 1 would come out negative.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
  } else if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
  } else if (v.is_number_float()) {
    // A JSON number like 8080.0 is still a whole number; anything else is refused.
    // `max` + 1 as a double is exact for every bound used (2^16, 2^32, 2^64): comparing
    // with `max` itself would let 2^64 through, whose conversion is undefined.
    double d = v.get<double>();
    // For a port, 65535.0 passes because it is below 65536.0, while 65536.0 and 80.5 are refused.
    if (std::isfinite(d) && d >= 0 && d == std::floor(d) && d < static_cast<double>(max) + 1.0)
      return static_cast<std::uint64_t>(d);
  }
  // Reached by non-numbers and by numbers out of range; reject does not return, so no value is
  // needed after it.
  reject(key, expected);
}

bool Args::boolean(std::string_view key) const {
  const json& v = require(key);
  if (!v.is_boolean()) reject(key, "a boolean");
  return v.get<bool>();
}

std::optional<bool> Args::optional_boolean(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) reject(key, "a boolean");
  return v->get<bool>();
}

std::string Args::string(std::string_view key) const {
  const json& v = require(key);
  if (!v.is_string()) reject(key, "a string");
  return v.get<std::string>();
}

std::optional<std::string> Args::optional_string(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) reject(key, "a string");
  return v->get<std::string>();
}

std::optional<std::string> Args::optional_stream_id(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::nullopt;
  // The type test must come first: get_ref throws the library's own error on a non-string, which
  // the router would report as an internal error.
  if (!v->is_string() || !valid_stream_id(v->get_ref<const std::string&>()))
    reject(key, "a string of 1 to 64 characters from A-Z, a-z, 0-9, _ and -");
  return v->get<std::string>();
}

std::vector<std::string> Args::strings(std::string_view key) const {
  const json& v = require(key);
  if (!v.is_array()) reject(key, "an array of strings");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // One wrong element refuses the whole array; an empty array is accepted and gives an empty
    // vector.
    if (!e.is_string()) reject(key, "an array of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

double Args::number(std::string_view key) const {
  const json& v = require(key);
  if (!v.is_number()) reject(key, "a number");
  // Integers are accepted too and become doubles, so those beyond 2^53 may be rounded.
  return v.get<double>();
}

std::optional<double> Args::optional_number(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) reject(key, "a number");
  return v->get<double>();
}

std::uint32_t Args::u32(std::string_view key) const {
  // The cast loses nothing, since the value has already been checked against the u32 maximum.
  return static_cast<std::uint32_t>(
      unsigned_in_range(require(key), key, std::numeric_limits<std::uint32_t>::max(), "a u32"));
}

std::optional<std::uint32_t> Args::optional_u32(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(unsigned_in_range(*v, key, std::numeric_limits<std::uint32_t>::max(), "a u32"));
}

std::uint64_t Args::u64(std::string_view key) const {
  return unsigned_in_range(require(key), key, std::numeric_limits<std::uint64_t>::max(), "a u64");
}

std::uint16_t Args::port(std::string_view key) const {
  return static_cast<std::uint16_t>(unsigned_in_range(require(key), key, 65535, "a port (0-65535)"));
}

std::vector<std::uint16_t> Args::ports(std::string_view key) const {
  const json& v = require(key);
  if (!v.is_array()) reject(key, "an array of ports (0-65535)");
  std::vector<std::uint16_t> out;
  out.reserve(v.size());
  for (const auto& e : v)
    out.push_back(static_cast<std::uint16_t>(unsigned_in_range(e, key, 65535, "an array of ports (0-65535)")));
  return out;
}

std::optional<std::vector<std::uint16_t>> Args::optional_ports(std::string_view key) const {
  // An absent key gives nullopt but an empty array gives an empty list, so callers can tell the
  // two apart.
  if (!find(key)) return std::nullopt;
  return ports(key);
}

// A reference into this Args, not a copy; it must not outlive it.
const json& Args::value(std::string_view key) const { return require(key); }

const nlohmann::json* Args::optional_value(std::string_view key) const { return find(key); }

}  // namespace corvella
