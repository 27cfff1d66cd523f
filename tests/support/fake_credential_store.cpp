/*
 * Keeps the secrets in a map by account, under one lock, and reports success as nullopt and a
 * failure as a store error. Reading a key by provider goes through the vault's own function with
 * this object as its store, so the vault's rules apply in tests too.
 */
#include "fake_credential_store.h"

#include "utf8.h"
#include "vault.h"

namespace corvella::test {

vault::StoreOutcome FakeCredentialStore::open(const vault::CredentialEntry&) { return std::nullopt; }

vault::StoreOutcome FakeCredentialStore::set_secret(const vault::CredentialEntry& entry, std::string_view secret) {
  if (!is_utf8(secret)) return vault::StoreError::bad_encoding();
  std::lock_guard lock(mutex_);
  keys[entry.account] = std::string(secret);
  return std::nullopt;
}

vault::SecretRead FakeCredentialStore::get_secret(const vault::CredentialEntry& entry) {
  // Counted before the lookup, so a read that finds no entry counts as well.
  ++reads;
  std::lock_guard lock(mutex_);
  const auto it = keys.find(entry.account);
  if (it == keys.end()) return {.error = vault::StoreError::no_entry()};
  return {.secret = Secret(std::string_view(it->second))};
}

vault::StoreOutcome FakeCredentialStore::delete_secret(const vault::CredentialEntry& entry) {
  std::lock_guard lock(mutex_);
  if (keys.erase(entry.account) == 0) return vault::StoreError::no_entry();
  return std::nullopt;
}

Expected<Secret> FakeKeys::read_key(const std::string& provider) { return vault::read_key(*this, provider); }

}  // namespace corvella::test
