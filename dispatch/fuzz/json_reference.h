// The plain reading the streaming readers are fuzzed against: the body parsed into a
// document (where the last of repeated keys counts too) and walked.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace corvella::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// Nesting of a value: 0 for a scalar, 1 for a flat array or object; iterative, so a
// deep document cannot exhaust the stack.
inline std::size_t depth_of(const nlohmann::json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [v, d] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *v) pending.emplace_back(&child, d + 1);
  }
  return deepest;
}

// The member `key` of `object` when it is an object that has one.
inline const nlohmann::json* member(const nlohmann::json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

}  // namespace corvella::fuzz
