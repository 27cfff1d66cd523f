// find_env_files and read_env_file through `corvella-cli`, with HOME pointing at a
// temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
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
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.string()},
                                                                 {"USERPROFILE", std::nullopt}};

  auto found = run_process({CORVELLA_CLI, "find_env_files"}, env, 30000);
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.out,
            "[\"" + (home / ".env.local").string() + "\",\"" + (home / "Projects/app/.env").string() + "\"]\n");

  auto read = run_process(
      {CORVELLA_CLI, "read_env_file", R"({"path":")" + (home / "Projects/app/.env").string() + "\"}"}, env, 30000);
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "{\"ANTHROPIC_API_KEY\":\"sk-ant-1\",\"X\":\"y\"}\n");

  auto missing = run_process({CORVELLA_CLI, "read_env_file", R"({"path":"/nonexistent/.env"})"}, env, 30000);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Failed to read /nonexistent/.env: No such file or directory\n");
  EXPECT_EQ(run_process({CORVELLA_CLI, "read_env_file", "{}"}, env, 30000).exit_code, 2);

  auto homeless =
      run_process({CORVELLA_CLI, "find_env_files"}, {{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}}, 30000);
  EXPECT_EQ(homeless.exit_code, 1);
  EXPECT_EQ(homeless.err, "Could not resolve home directory\n");

  fs::remove_all(home);
}

// A file at the 16 MiB limit of distinct names (about 1.8 million) is answered in
// time linear in its size: each name used to be looked up among all before it
// (minutes for this file). The 2 s goal itself is measured by bench_env_files; here
// the full file may take no more than 20 times an eighth of it (64 times when
// quadratic), and well under the minutes it took.
TEST(EnvCommands, ReadsAFullSizeFileOfDistinctNamesInLinearTime) {
  std::string pattern = (fs::temp_directory_path() / "corvella-env-cli-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path home = pattern;
  std::string text;
  std::size_t count = 0, eighth_bytes = 0, eighth_count = 0;
  for (std::string line;; ++count) {
    line = "K" + std::to_string(count) + "=\n";
    if (text.size() + line.size() > 16 * 1024 * 1024) break;
    text += line;
    if (text.size() <= 2 * 1024 * 1024) eighth_bytes = text.size(), eighth_count = count + 1;
  }
  std::ofstream(home / ".env", std::ios::binary) << text;
  std::ofstream(home / ".env.eighth", std::ios::binary) << text.substr(0, eighth_bytes);
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.string()},
                                                                 {"USERPROFILE", std::nullopt}};
  auto timed_read = [&](const char* name, std::size_t names) {
    const auto start = std::chrono::steady_clock::now();
    auto read =
        run_process({CORVELLA_CLI, "read_env_file", R"({"path":")" + (home / name).string() + "\"}"}, env, 60000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(std::count(read.out.begin(), read.out.end(), ':'), static_cast<std::ptrdiff_t>(names));
    EXPECT_NE(read.out.find("\"K" + std::to_string(names - 1) + "\":\"\""), std::string::npos);
    return took;
  };
  const auto eighth = timed_read(".env.eighth", eighth_count);
  const auto full = timed_read(".env", count);
  EXPECT_LT(full, eighth * 20) << count << " names";
  EXPECT_LT(full, std::chrono::seconds(15));
  fs::remove_all(home);
}

}  // namespace
