// Where a module gets a whole secret at the moment it sends it: the host injects the
// vault's reader, tests an in-memory one.
#pragma once

#include <string>

#include "expected.h"
#include "secret.h"

namespace corvella {

class KeyReader {
 public:
  virtual ~KeyReader() = default;
  // The whole stored secret, or the store's failure text, passed on unchanged.
  virtual Expected<Secret> read_key(const std::string& provider) = 0;
};

}  // namespace corvella
