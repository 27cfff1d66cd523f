// The vault against the real credential store: the Secret Service of the session
// (scripts/with-keyring.sh provides a private, unlocked gnome-keyring).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "process.h"
#include "qtkeychain_store.h"
#include "results.h"
#include "vault.h"

namespace corvella::vault {
namespace {

using corvella::test::failed;
using corvella::test::key_of;

const std::string kBullets = "\u2022\u2022\u2022\u2022";

class VaultStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "No D-Bus session: run the tests through scripts/with-keyring.sh (make test does)";
  }
  void TearDown() override {
    for (const auto& p : created_) failed(delete_key(store_, p));
  }

  // A provider id of this test alone, so tests may share one keyring and run at once.
  std::string provider(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string id = "vault-test-" + std::string(info->name()) + "-" + tag + "-" + std::to_string(getpid());
    created_.push_back(id);
    return id;
  }

  // What the Secret Service itself holds for (service "corvella", account), read with
  // the platform's own tool.
  static std::string platform_lookup(const std::string& account) {
    auto r = corvella::test::run_process({"/usr/bin/secret-tool", "lookup", "server", "corvella", "user", account});
    return r.out;
  }

  CredentialStore& store_ = system_credential_store();
  std::vector<std::string> created_;
};

TEST_F(VaultStore, StoresTheTrimmedKeyWhereThePlatformFindsIt) {
  const std::string p = provider("trim");
  ASSERT_EQ(failed(store_key(store_, p, "  \tsk-test-abcdef123456 \n")), std::nullopt);

  EXPECT_EQ(key_of(read_key(store_, p)), "sk-test-abcdef123456");
  EXPECT_EQ(key_hint(store_, p), "sk-" + kBullets + "3456");
  EXPECT_TRUE(has_key(store_, p));
  EXPECT_EQ(platform_lookup(p), "sk-test-abcdef123456");
}

TEST_F(VaultStore, StoringTwiceKeepsOnlyTheSecondSecret) {
  const std::string p = provider("twice");
  ASSERT_EQ(failed(store_key(store_, p, "first-secret-1111")), std::nullopt);
  ASSERT_EQ(failed(store_key(store_, p, "second-secret-2222")), std::nullopt);
  EXPECT_EQ(key_of(read_key(store_, p)), "second-secret-2222");
  auto r = corvella::test::run_process({"/usr/bin/secret-tool", "search", "--all", "server", "corvella", "user", p});
  EXPECT_EQ(r.out.find("first-secret"), std::string::npos);
  EXPECT_NE(r.out.find("second-secret-2222"), std::string::npos);
}

TEST_F(VaultStore, BlankKeysAreRefusedAndTheOldSecretStays) {
  const std::string p = provider("blank");
  ASSERT_EQ(failed(store_key(store_, p, "kept-secret-9999")), std::nullopt);
  for (std::string blank : {"", "   ", "\n\t\r", "\u3000\u00A0 "}) {
    EXPECT_EQ(failed(store_key(store_, p, blank)), "Key is empty");
    EXPECT_EQ(failed(store_key(store_, "", blank)), "Key is empty");  // checked before the store is touched
  }
  EXPECT_EQ(key_of(read_key(store_, p)), "kept-secret-9999");
}

TEST_F(VaultStore, AProviderWithNothingStored) {
  const std::string p = provider("none");
  EXPECT_EQ(key_hint(store_, p), std::nullopt);
  EXPECT_FALSE(has_key(store_, p));
  EXPECT_EQ(failed(delete_key(store_, p)), std::nullopt);
  auto read = read_key(store_, p);
  EXPECT_EQ(key_of(read), std::nullopt);
  EXPECT_EQ(read.error(), "No API key stored for " + p);
}

TEST_F(VaultStore, DeleteRemovesTheItemAndRepeatsSafely) {
  const std::string p = provider("delete");
  ASSERT_EQ(failed(store_key(store_, p, "doomed-secret-4242")), std::nullopt);
  EXPECT_EQ(failed(delete_key(store_, p)), std::nullopt);
  EXPECT_FALSE(has_key(store_, p));
  EXPECT_EQ(platform_lookup(p), "");
  EXPECT_EQ(failed(delete_key(store_, p)), std::nullopt);
}

TEST_F(VaultStore, ProviderIdsAreCaseSensitiveAndSeparate) {
  const std::string lower = provider("case");
  std::string upper = lower;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  created_.push_back(upper);
  ASSERT_EQ(failed(store_key(store_, lower, "lower-secret-0001")), std::nullopt);
  EXPECT_FALSE(has_key(store_, upper));
  ASSERT_EQ(failed(store_key(store_, upper, "upper-secret-0002")), std::nullopt);
  EXPECT_EQ(key_of(read_key(store_, lower)), "lower-secret-0001");
  EXPECT_EQ(key_of(read_key(store_, upper)), "upper-secret-0002");
  ASSERT_EQ(failed(delete_key(store_, upper)), std::nullopt);
  EXPECT_EQ(key_of(read_key(store_, lower)), "lower-secret-0001");
}

TEST_F(VaultStore, AnEmptyProviderIdIsRefusedWhenOpeningTheItem) {
  const std::string refused = "keychain unavailable: Attribute user is invalid: cannot be empty";
  EXPECT_EQ(failed(store_key(store_, "", "sk-some-key-123")), refused);
  EXPECT_EQ(failed(delete_key(store_, "")), refused);
  EXPECT_EQ(key_hint(store_, ""), std::nullopt);
  EXPECT_FALSE(has_key(store_, ""));
  EXPECT_EQ(read_key(store_, "").error(), refused);
}

// A NUL or a stray byte cannot travel in a Secret Service attribute: left through,
// "x\0y" would address the item of "x".
TEST_F(VaultStore, ProviderIdsTheStoreCannotAddressAreRefused) {
  const std::string base = provider("alias");
  ASSERT_EQ(failed(store_key(store_, base, "base-secret-7777")), std::nullopt);
  struct Case {
    std::string id, reason;
  };
  const Case cases[] = {
      {base + std::string("\0other", 6), "cannot contain a NUL character"},
      {base + "\xff\xfe", "not valid UTF-8"},
      {base + "\xed\xa0\x80", "not valid UTF-8"},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    const std::string refused = "keychain unavailable: Attribute user is invalid: " + c.reason;
    EXPECT_EQ(failed(store_key(store_, c.id, "intruder-secret-1")), refused);
    EXPECT_EQ(failed(delete_key(store_, c.id)), refused);
    EXPECT_EQ(key_hint(store_, c.id), std::nullopt);
    EXPECT_FALSE(has_key(store_, c.id));
  }
  EXPECT_EQ(key_of(read_key(store_, base)), "base-secret-7777");
}

TEST_F(VaultStore, LongProviderIdsAndLargeKeysRoundTrip) {
  const std::string long_id = provider("long") + std::string(10000, 'p');
  created_.push_back(long_id);
  std::string big_key(1 << 20, 'x');
  std::mt19937 random(42);
  for (auto& ch : big_key) ch = static_cast<char>('!' + random() % 94);
  big_key.replace(0, 3, "sk-");
  big_key.replace(big_key.size() - 4, 4, "TAIL");

  ASSERT_EQ(failed(store_key(store_, long_id, "  " + big_key + "\n")), std::nullopt);
  EXPECT_EQ(key_of(read_key(store_, long_id)), big_key);
  EXPECT_EQ(key_hint(store_, long_id), "sk-" + kBullets + "TAIL");
  EXPECT_EQ(failed(delete_key(store_, long_id)), std::nullopt);
  EXPECT_FALSE(has_key(store_, long_id));
}

TEST_F(VaultStore, KeysKeepTheirInnerCharactersExactly) {
  const std::string p = provider("inner");
  const std::string key = "ab\r\ncd\t\u00e9\U0001F511-z\u2003end";
  ASSERT_EQ(failed(store_key(store_, p, key)), std::nullopt);
  EXPECT_EQ(key_of(read_key(store_, p)), key);

  const std::string two_byte = "\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00e4\u00f4\u00f6";  // 9 characters, 18 bytes
  ASSERT_EQ(failed(store_key(store_, p, two_byte)), std::nullopt);
  EXPECT_EQ(key_hint(store_, p), "\u00e9\u00e8\u00ea-" + kBullets + "\u00e2\u00e4\u00f4\u00f6");
}

// libsecret takes a text secret as a C string and would silently keep only what
// comes before a NUL.
TEST_F(VaultStore, AKeyWithANulIsRefusedAndTheOldSecretStays) {
  const std::string p = provider("nul");
  ASSERT_EQ(failed(store_key(store_, p, "old-secret-5555")), std::nullopt);
  auto failure = failed(store_key(store_, p, std::string("new-se\0cret-6666", 16)));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->rfind("Failed to store key: Platform secure storage failure: ", 0), 0u) << *failure;
  EXPECT_EQ(failure->find("new-se"), std::string::npos);
  EXPECT_EQ(key_of(read_key(store_, p)), "old-secret-5555");
}

TEST_F(VaultStore, ReadsFromManyThreadsAtOnce) {
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(provider("thread" + std::to_string(i)));
    ASSERT_EQ(failed(store_key(store_, ids.back(), "thread-secret-" + std::to_string(i))), std::nullopt);
  }
  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        int i = (t + round) % 4;
        if (key_of(read_key(store_, ids[i])) == "thread-secret-" + std::to_string(i)) ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 5) << "thread " << t;
}

}  // namespace
}  // namespace corvella::vault
