// The one way the host writes JSON: compact (no white space), text outside ASCII as
// UTF-8, and bytes that are not UTF-8 (only code can put them there, never a reader)
// replaced by U+FFFD rather than failing the whole write. Object members come in the
// value's own order: `json` sorts them by name, `ordered_json` keeps insertion order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvella {

template <class BasicJson>
std::string compact_json(const BasicJson& value) {
  return value.dump(-1, ' ', false, BasicJson::error_handler_t::replace);
}

// `text` as a JSON string literal.
inline std::string json_string(std::string_view text) { return compact_json(nlohmann::json(text)); }

}  // namespace corvella
