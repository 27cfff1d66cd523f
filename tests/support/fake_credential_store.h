// The credential store in memory, for tests of everything above the platform's store:
// the vault's rules, the commands that read keys and the modules they inject keys into.
// The real store (Secret Service, Keychain) keeps tests of its own.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "credential_store.h"
#include "key_reader.h"

namespace corvella::test {

class FakeCredentialStore : public vault::CredentialStore {
 public:
  // The vault's items by account (the provider id). A test sets them directly before
  // the code under test runs; the store's own calls lock.
  std::map<std::string, std::string> keys;
  std::atomic<int> reads{0};  // calls of get_secret

  vault::StoreOutcome open(const vault::CredentialEntry& entry) override;
  vault::StoreOutcome set_secret(const vault::CredentialEntry& entry, std::string_view secret) override;
  vault::SecretRead get_secret(const vault::CredentialEntry& entry) override;
  vault::StoreOutcome delete_secret(const vault::CredentialEntry& entry) override;

 private:
  std::mutex mutex_;
};

// The key reader the host injects (the vault's read over a store), over the store in
// memory: `keys` are what it holds, `reads` how often a key was read.
class FakeKeys : public FakeCredentialStore, public KeyReader {
 public:
  Expected<Secret> read_key(const std::string& provider) override;
};

}  // namespace corvella::test
