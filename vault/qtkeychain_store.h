// The platform's credential store through QtKeychain: the macOS Keychain, the Windows
// Credential Manager or the Secret Service. Needs a QCoreApplication (or QApplication).
//
// QtKeychain jobs are asynchronous and queue behind one process-wide executor object,
// so every job of the process runs on one thread owned by this backend, whatever
// thread calls in; each call blocks its caller until its job has finished.
#pragma once

#include "credential_store.h"

namespace corvella::vault {

class QtKeychainStore final : public CredentialStore {
 public:
  StoreOutcome open(const CredentialEntry& entry) override;
  StoreOutcome set_secret(const CredentialEntry& entry, std::string_view secret) override;
  SecretRead get_secret(const CredentialEntry& entry) override;
  StoreOutcome delete_secret(const CredentialEntry& entry) override;
};

// The process's credential store.
CredentialStore& system_credential_store();

}  // namespace corvella::vault
