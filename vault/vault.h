// The key vault: provider secrets kept in the credential store, one item per provider
// id under the service "corvella". Nothing is cached; every call opens the item anew.
// Only `read_key` hands out a whole secret, and only to host code that sends it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "credential_store.h"
#include "expected.h"
#include "key_reader.h"
#include "secret.h"

namespace corvella::vault {

inline constexpr std::string_view kService = "corvella";

// Stores `key` with Unicode white space trimmed from both ends (trim_white_space).
Expected<Done> store_key(CredentialStore& store, std::string_view provider, std::string_view key);
Expected<Done> delete_key(CredentialStore& store, std::string_view provider);
// Whether a secret can be read; every failure is false.
bool has_key(CredentialStore& store, std::string_view provider);
// The masked secret, or nothing when no secret can be read.
std::optional<std::string> key_hint(CredentialStore& store, std::string_view provider);

// The whole secret, or the failure text the caller shows.
Expected<Secret> read_key(CredentialStore& store, std::string_view provider);

// The vault as the key reader the host injects into dispatch and telemetry.
class StoreKeys final : public KeyReader {
 public:
  explicit StoreKeys(CredentialStore& store) : store_(store) {}
  Expected<Secret> read_key(const std::string& provider) override;

 private:
  CredentialStore& store_;
};

// The hint shown for a secret: "••••" up to 8 characters, otherwise a short prefix
// and the last four characters around bullets.
std::string mask(std::string_view secret);

}  // namespace corvella::vault
