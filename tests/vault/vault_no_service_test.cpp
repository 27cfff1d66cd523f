// The credential store when no Secret Service can be reached: run on a private bus
// on which nothing is registered or activatable, or with no bus at all. Every
// operation answers with the mapped text at once.
#include <gtest/gtest.h>

#include "process.h"
#include "qtkeychain_store.h"
#include "results.h"
#include "vault.h"

namespace corvella::vault {
namespace {

using corvella::test::failed;
using corvella::test::key_of;

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(NoSecretService, EveryOperationAnswersWithTheMappedText) {
  CredentialStore& store = system_credential_store();

  auto stored = failed(store_key(store, "openai", "sk-nowhere-to-go-0001"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(starts_with(*stored, "Failed to store key: Platform secure storage failure: ")) << *stored;
  EXPECT_GT(stored->size(), std::string("Failed to store key: Platform secure storage failure: ").size());
  EXPECT_EQ(stored->find("sk-nowhere"), std::string::npos);

  auto deleted = failed(delete_key(store, "openai"));
  ASSERT_TRUE(deleted.has_value());
  EXPECT_TRUE(starts_with(*deleted, "Failed to delete key: Platform secure storage failure: ")) << *deleted;

  EXPECT_FALSE(has_key(store, "openai"));
  EXPECT_EQ(key_hint(store, "openai"), std::nullopt);
  EXPECT_EQ(read_key(store, "openai").error(), "No API key stored for openai");
  // Opening still refuses what it refuses without asking the platform.
  EXPECT_EQ(failed(store_key(store, "", "sk-x-123456")),
            "keychain unavailable: Attribute user is invalid: cannot be empty");
}

#ifdef CORVELLA_CLI
TEST(NoSecretService, TheCliAnswersWithTheMappedText) {
  using corvella::test::run_process;
  auto r =
      run_process({CORVELLA_CLI, "vault_store_key", R"({"provider":"openai","key":"sk-nowhere-0002"})"}, {}, 30000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(starts_with(r.err, "Failed to store key: Platform secure storage failure: ")) << r.err;
  EXPECT_EQ(r.out, "");

  r = run_process({CORVELLA_CLI, "vault_has_key", R"({"provider":"openai"})"}, {}, 30000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "false\n");
  r = run_process({CORVELLA_CLI, "vault_key_hint", R"({"provider":"openai"})"}, {}, 30000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "null\n");
  r = run_process({CORVELLA_CLI, "dispatch_agent_request", R"({"channel":"dream","prompt":"hi"})"}, {}, 30000);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "No API key stored for openai\n");
}
#endif

}  // namespace
}  // namespace corvella::vault
