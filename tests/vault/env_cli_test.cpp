// find_env_files and read_env_file through `corvella-cli`, with HOME pointing at a
// temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using corvella::test::run_process;

TEST(EnvCommands, FindAndReadThroughTheCli) {
  std::string pattern = (fs::temp_directory_path() / "corvella-env-cli-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path home = pattern;
  fs::create_directories(home / "Projects" / "app");
  std::ofstream(home / "Projects" / "app" / ".env") << "ANTHROPIC_API_KEY='sk-ant-1'\nexport X=\"y\"\n";
  std::ofstream(home / ".env.local") << "A=1\n";
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.string()}, {"USERPROFILE", std::nullopt}};

  auto found = run_process({CORVELLA_CLI, "find_env_files"}, env, 30000);
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.out, "[\"" + (home / ".env.local").string() + "\",\"" + (home / "Projects/app/.env").string() + "\"]\n");

  auto read = run_process({CORVELLA_CLI, "read_env_file", R"({"path":")" + (home / "Projects/app/.env").string() + "\"}"},
                          env, 30000);
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "{\"ANTHROPIC_API_KEY\":\"sk-ant-1\",\"X\":\"y\"}\n");

  auto missing = run_process({CORVELLA_CLI, "read_env_file", R"({"path":"/nonexistent/.env"})"}, env, 30000);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Failed to read /nonexistent/.env: No such file or directory\n");
  EXPECT_EQ(run_process({CORVELLA_CLI, "read_env_file", "{}"}, env, 30000).exit_code, 2);

  auto homeless = run_process({CORVELLA_CLI, "find_env_files"}, {{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}}, 30000);
  EXPECT_EQ(homeless.exit_code, 1);
  EXPECT_EQ(homeless.err, "Could not resolve home directory\n");

  fs::remove_all(home);
}

}  // namespace
