// Results as tests compare them: the failure text (none on success) and a read secret.
#pragma once

#include <optional>
#include <string>

#include "expected.h"
#include "secret.h"

namespace corvella::test {

template <class T>
std::optional<std::string> failed(const Expected<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

inline std::optional<std::string> key_of(const Expected<Secret>& result) {
  if (!result) return std::nullopt;
  return std::string(result->view());
}

}  // namespace corvella::test
