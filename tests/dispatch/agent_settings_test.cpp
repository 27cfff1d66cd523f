// The channel table's identities and the providers' base addresses from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "agent_dispatch.h"

namespace {

using corvella::CloudSettings;

// The result follows the order of the ids given, not the table's. An unknown id is skipped without
// an error and a repeated one is answered each time, so {"dream", "x", "dream"} gives two equal
// rows.
TEST(ChannelIdentities, AnswersTheTableRowsOfTheGivenIdsInOrder) {
  using corvella::channel_identities;
  auto three = channel_identities({"grok", "claude", "dream"});
  ASSERT_EQ(three.size(), 3u);
  // Comparing the dumped text also fixes the order of the fields, which is not alphabetical.
  EXPECT_EQ(corvella::to_json(three[0]).dump(), R"({"channel":"grok","provider":"grok","model":"grok-4.5"})");
  EXPECT_EQ(corvella::to_json(three[1]).dump(),
            R"({"channel":"claude","provider":"anthropic","model":"claude-sonnet-5"})");
  EXPECT_EQ(corvella::to_json(three[2]).dump(), R"({"channel":"dream","provider":"openai","model":"gpt-4o-mini"})");

  auto twice = channel_identities({"dream", "x", "dream"});
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(corvella::to_json(twice[0]).dump(), corvella::to_json(twice[1]).dump());
  EXPECT_EQ(twice[0].channel, "dream");

  EXPECT_TRUE(channel_identities({}).empty());
  // Ids match exactly here too. The explicit length 5 keeps the trailing NUL, so this is not the
  // id "grok".
  EXPECT_TRUE(channel_identities({"Grok", "", "openai", std::string("grok\0", 5)}).empty());
}

// The three variables cover the three states: unset, set to an address, and set but empty. Empty
// counts as unset and gives the default.
TEST(CloudSettings, BaseAddressesComeFromTheEnvironment) {
  unsetenv("CORVELLA_OPENAI_BASE_URL");
  setenv("CORVELLA_ANTHROPIC_BASE_URL", "http://127.0.0.1:9/anthropic", 1);
  setenv("CORVELLA_XAI_BASE_URL", "", 1);
  CloudSettings settings = CloudSettings::from_environment();
  // The settings hold what was read at the call, so the variables can be removed before the checks
  // and do not leak into other tests.
  unsetenv("CORVELLA_ANTHROPIC_BASE_URL");
  unsetenv("CORVELLA_XAI_BASE_URL");
  EXPECT_EQ(settings.openai_base_url, "https://api.openai.com");
  EXPECT_EQ(settings.anthropic_base_url, "http://127.0.0.1:9/anthropic");
  EXPECT_EQ(settings.xai_base_url, "https://api.x.ai");
  // The endpoint is the base address followed by the provider's path. A path in the base is kept,
  // as /anthropic is below.
  EXPECT_EQ(corvella::cloud_endpoint(*corvella::find_cloud_channel("grok"), settings),
            "https://api.x.ai/v1/chat/completions");
  EXPECT_EQ(corvella::cloud_endpoint(*corvella::find_cloud_channel("claude"), settings),
            "http://127.0.0.1:9/anthropic/v1/messages");
}

TEST(CloudSettings, TheNewProvidersAddressesComeFromTheEnvironment) {
  struct Case {
    const char* variable;
    // A pointer to member lets one loop read a different field of the settings for each row.
    std::string CloudSettings::*field;
    std::string fallback, provider, path;
  };
  const Case cases[] = {
      {"CORVELLA_GOOGLE_BASE_URL", &CloudSettings::google_base_url, "https://generativelanguage.googleapis.com",
       "google", "/v1beta/openai/chat/completions"},
      {"CORVELLA_MISTRAL_BASE_URL", &CloudSettings::mistral_base_url, "https://api.mistral.ai", "mistral",
       "/v1/chat/completions"},
      {"CORVELLA_DEEPSEEK_BASE_URL", &CloudSettings::deepseek_base_url, "https://api.deepseek.com", "deepseek",
       "/chat/completions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    // A value inherited from the surrounding environment would hide the fallback.
    unsetenv(c.variable);
    EXPECT_EQ(CloudSettings::from_environment().*c.field, c.fallback);
    EXPECT_EQ(
        corvella::provider_endpoint(*corvella::find_cloud_provider(c.provider), CloudSettings::from_environment()),
        c.fallback + c.path);
    setenv(c.variable, "", 1);
    EXPECT_EQ(CloudSettings::from_environment().*c.field, c.fallback);
    setenv(c.variable, "http://127.0.0.1:9/x", 1);
    // Read once while the variable is set. It is removed straight afterwards, because later rows
    // expect this field to be back at its fallback.
    CloudSettings set = CloudSettings::from_environment();
    unsetenv(c.variable);
    EXPECT_EQ(set.*c.field, "http://127.0.0.1:9/x");
    // Only its own address moves.
    for (const auto& other : cases)
      if (other.field != c.field) {
        // This catches a variable wired to the wrong field, which the check of its own field would
        // not show.
        EXPECT_EQ(set.*other.field, other.fallback);
      }
  }
}

}  // namespace
