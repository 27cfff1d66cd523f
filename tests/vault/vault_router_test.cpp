// The vault commands through the host's command router in this process, as the
// web view's bridge calls them, over the credential store in the context: arguments
// of any size, no whole key in any answer. The platform's store has its own tests.
#include <gtest/gtest.h>

#include "async_runtime.h"
#include "command_router.h"
#include "command_table.h"
#include "fake_credential_store.h"

namespace corvella {
namespace {

TEST(VaultRouter, AMegabyteKeyIsStoredHintedAndDeleted) {
  test::FakeCredentialStore store;
  CommandRouter router(command_table(), run_async);
  CommandContext context;
  context.credentials = &store;
  const std::string provider = "vault-router-test";
  const std::string key = "sk-" + std::string(1 << 20, 'm') + "LAST";

  Reply stored = router.call_and_wait("vault_store_key", {{"provider", provider}, {"key", " " + key + "\n"}}, context);
  ASSERT_EQ(stored.status, Reply::Status::Ok) << stored.error;
  EXPECT_TRUE(stored.value.is_null());
  EXPECT_EQ(store.keys.at(provider), key);

  Reply hint = router.call_and_wait("vault_key_hint", {{"provider", provider}}, context);
  EXPECT_EQ(hint.value, "sk-\u2022\u2022\u2022\u2022LAST");
  Reply has = router.call_and_wait("vault_has_key", {{"provider", provider}}, context);
  EXPECT_EQ(has.value, true);
  Reply deleted = router.call_and_wait("vault_delete_key", {{"provider", provider}}, context);
  EXPECT_EQ(deleted.status, Reply::Status::Ok) << deleted.error;
  EXPECT_EQ(router.call_and_wait("vault_has_key", {{"provider", provider}}, context).value, false);
  EXPECT_EQ(store.keys.count(provider), 0u);
}

TEST(VaultRouter, BadArgumentsAreRejectedBeforeTheStoreIsTouched) {
  test::FakeCredentialStore store;
  store.keys["openai"] = "sk-untouched";
  CommandRouter router(command_table(), run_async);
  CommandContext context;
  context.credentials = &store;
  const nlohmann::json bad[] = {
      nlohmann::json::object(),
      {{"provider", nullptr}},
      {{"provider", 7}},
      {{"provider", {"openai"}}},
  };
  for (const auto& args : bad) {
    for (const char* name : {"vault_key_hint", "vault_has_key", "vault_delete_key"}) {
      Reply reply = router.call_and_wait(name, args, context);
      EXPECT_EQ(reply.status, Reply::Status::Rejected) << name << " " << args.dump();
      EXPECT_NE(reply.error.find("provider"), std::string::npos) << reply.error;
    }
  }
  Reply no_key = router.call_and_wait("vault_store_key", {{"provider", "openai"}, {"key", 12345}}, context);
  EXPECT_EQ(no_key.status, Reply::Status::Rejected);
  EXPECT_NE(no_key.error.find("key"), std::string::npos);
  EXPECT_EQ(store.reads, 0);
  EXPECT_EQ(store.keys, (std::map<std::string, std::string>{{"openai", "sk-untouched"}}));
}

}  // namespace
}  // namespace corvella
