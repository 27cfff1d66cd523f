// A locked keyring collection. Run alone in a private keyring session
// (scripts/with-keyring.sh), because it locks the collection for good.
#include <gtest/gtest.h>

#include <cstdlib>

#include "process.h"
#include "qtkeychain_store.h"
#include "results.h"
#include "vault.h"

namespace corvella::vault {
namespace {

using corvella::test::failed;
using corvella::test::key_of;

using corvella::test::run_process;

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(LockedCollection, NothingIsReportedDoneThatWasNotDone) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "No D-Bus session: run through scripts/with-keyring.sh";
  CredentialStore& store = system_credential_store();
  ASSERT_EQ(failed(store_key(store, "openai", "sk-locked-secret-0001")), std::nullopt);

  auto lock = run_process({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                           "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                           "array:objpath:/org/freedesktop/secrets/collection/login"});
  ASSERT_EQ(lock.exit_code, 0) << lock.err;

  // libsecret answers a delete in a locked collection as if there were nothing to
  // delete; the item is still there, so the vault reports the failure.
  auto deleted = failed(delete_key(store, "openai"));
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(
      *deleted,
      "Failed to delete key: Couldn't access platform secure storage: Cannot delete an item in a locked collection");

  auto stored = failed(store_key(store, "openai", "sk-replacement-0002"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(starts_with(*stored, "Failed to store key: Couldn't access platform secure storage: ")) << *stored;
  EXPECT_EQ(stored->find("sk-replacement"), std::string::npos);

  EXPECT_FALSE(has_key(store, "openai"));
  EXPECT_EQ(key_hint(store, "openai"), std::nullopt);
  EXPECT_EQ(read_key(store, "openai").error(), "No API key stored for openai");

  // The item is still in the collection, locked.
  auto search = run_process({"/usr/bin/secret-tool", "search", "--all", "server", "corvella", "user", "openai"});
  // (secret-tool prints the attributes of a locked item on stderr.)
  EXPECT_NE((search.out + search.err).find("attribute.user = openai"), std::string::npos) << search.out << search.err;
}

}  // namespace
}  // namespace corvella::vault
