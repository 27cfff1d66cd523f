// The operating system's credential store, as the vault needs it: generic password
// items addressed by a service name and an account name, holding UTF-8 text.
// Plain C++; each platform backend implements `CredentialStore`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "secret.h"

namespace corvella::vault {

struct CredentialEntry {
  std::string service;
  std::string account;
};

// A failure of the credential store, by kind. `describe` gives its wording.
struct StoreError {
  enum class Kind {
    PlatformFailure,  // the store failed; `text` is the platform's own description
    NoStorageAccess,  // the store cannot be reached or refuses access; `text` as above
    NoEntry,          // no item under these names
    BadEncoding,      // the secret is not UTF-8
    TooLong,          // attribute `name` exceeds `limit` characters
    Invalid,          // attribute `name` is invalid for `text` (the reason)
    Ambiguous,        // `count` items match; `text` lists them
  };
  Kind kind = Kind::PlatformFailure;
  std::string text;
  std::string name;
  std::size_t limit = 0;
  std::size_t count = 0;

  static StoreError platform_failure(std::string platform_text);
  static StoreError no_storage_access(std::string platform_text);
  static StoreError no_entry();
  static StoreError bad_encoding();
  static StoreError too_long(std::string name, std::size_t limit);
  static StoreError invalid(std::string name, std::string reason);
  static StoreError ambiguous(std::size_t count, std::string list);
};

// The user-facing wording of a store failure (the {detail} of the vault's messages).
std::string describe(const StoreError& error);

// Empty on success.
using StoreOutcome = std::optional<StoreError>;

// What `get_secret` hands back: the stored text, or why there is none.
struct SecretRead {
  Secret secret;       // valid UTF-8; empty when `error` is set
  StoreOutcome error;  // empty on success
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Makes sure the store can address an item under these names; nothing is read or
  // written. Fails when the store refuses the attributes.
  virtual StoreOutcome open(const CredentialEntry& entry) = 0;
  // Creates the item or replaces its secret. A failure leaves the old secret in place.
  virtual StoreOutcome set_secret(const CredentialEntry& entry, std::string_view secret) = 0;
  // The stored text, straight into a `Secret`: no plain copy of it is left behind.
  virtual SecretRead get_secret(const CredentialEntry& entry) = 0;
  // Removes the item; NoEntry when there is none.
  virtual StoreOutcome delete_secret(const CredentialEntry& entry) = 0;
};

}  // namespace corvella::vault
