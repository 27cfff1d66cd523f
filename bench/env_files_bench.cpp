// find_env_files on a generated home folder of 200 000 files against GNU find doing
// the same walk (the same roots, depth, skip list and name rule; links followed only
// for the roots). Every figure is the median of rounds taken in turn, so the load of
// the machine weighs on each alike.
//
// Printed: the walk called in-process / find, and `corvella-cli find_env_files` as a
// whole process / find (the goal, <= 1.20x; the exit status says whether it was met).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "env_files.h"

namespace {

namespace fs = std::filesystem;
using corvella::bench::median;
using corvella::bench::run;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFiles = 200000;

// A home folder like a developer's: projects with dependency trees and histories,
// documents, media and a system library. About 40% of the files lie where the walk
// goes; the rest sit in skipped folders or deeper than it reaches.
std::size_t generate_home(const fs::path& home) {
  std::size_t files = 0;
  auto touch = [&](const fs::path& p, const char* content = "") {
    std::ofstream(p) << content;
    ++files;
  };
  auto many = [&](const fs::path& dir, int count, const std::string& stem) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) touch(dir / (stem + std::to_string(i) + ".txt"));
  };
  int envs = 0;
  for (int p = 0; files < kFiles; ++p) {
    const std::string name = "p" + std::to_string(p);
    const fs::path project = home / (p % 3 == 0 ? "Projects" : p % 3 == 1 ? "code" : "misc") / name;
    many(project, 20, "f");
    many(project / "src", 40, "s");
    many(project / "src" / "lib", 30, "l");
    many(project / "node_modules" / "pkg", 60, "n");
    many(project / ".git" / "objects", 40, "o");
    many(project / "build", 20, "b");
    if (p % 25 == 0 && envs < 12) {  // well under the cap, repeats included
      touch(project / ".env", "A=1\n");
      touch(project / "src" / ".env.local", "B=2\n");
      envs += 2;
    }
    if (p % 10 == 0) many(home / "Documents" / name, 40, "d");
    if (p % 10 == 5) many(home / "Library" / "Caches" / name, 60, "c");
    if (p % 10 == 7) many(home / "Pictures" / name, 30, "i");
  }
  return files;
}

std::vector<std::string> find_command(const fs::path& home) {
  std::vector<std::string> argv = {"find", "-H", home.string()};
  for (const char* root : {"Desktop", "Documents", "Downloads", "Developer", "Projects", "projects", "code", "dev",
                           "src", "repos", "workspace"}) {
    if (fs::is_directory(home / root)) argv.push_back((home / root).string());
  }
  for (const char* a : {"-mindepth", "1", "-maxdepth", "3", "(", "-type", "d", "(", "-name", ".*"})
    argv.emplace_back(a);
  for (const char* skipped : {"node_modules", "target", "vendor", "Library", "__pycache__", "Applications", "Pictures",
                              "Movies", "Music", "build", "dist", "venv"}) {
    for (const char* a : {"-o", "-name", skipped}) argv.emplace_back(a);
  }
  for (const char* a :
       {")", "-prune", ")", "-o", "!", "-type", "d", "(", "-name", ".env", "-o", "-name", ".env.*", ")", "-print"}) {
    argv.emplace_back(a);
  }
  return argv;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "corvella-bench-home-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 2;
  const fs::path root = pattern;
  const fs::path home = root / "home";
  const fs::path out = root / "out.txt";
  fs::create_directories(home);
  const std::size_t files = generate_home(home);

  const auto find_argv = find_command(home);
  const std::vector<std::string> cli_argv = {CORVELLA_CLI, "find_env_files"};
  const std::vector<std::string> env = {"HOME=" + home.string()};

  // Same answer from both, and a warm page cache for the rounds.
  const auto ours = corvella::vault::find_env_files_in(home);
  const auto theirs = sorted_lines(run(find_argv, out).out);
  int status = 0;
  if (ours != theirs) {
    std::printf("find_env_files and find disagree: %zu vs %zu paths\n", ours.size(), theirs.size());
    status = 1;
  }
  const auto cli_answer = run(cli_argv, out, env).out;
  std::string expected_answer = "[";
  for (const auto& p : ours) expected_answer += (expected_answer.size() > 1 ? ",\"" : "\"") + p + "\"";
  expected_answer += "]\n";
  if (cli_answer != expected_answer) {
    std::printf("corvella-cli find_env_files answered differently: %s\n", cli_answer.c_str());
    status = 1;
  }

  std::vector<double> in_process, cli, find;
  for (int round = 0; round < 9; ++round) {
    find.push_back(run(find_argv, out).ms);
    const auto start = Clock::now();
    auto found = corvella::vault::find_env_files_in(home);
    in_process.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cli.push_back(run(cli_argv, out, env).ms);
  }
  const double ratio_cli = median(cli) / median(find);
  std::printf("home of %zu files, %zu .env paths found\n", files, ours.size());
  std::printf("GNU find, same walk:                       %8.1f ms\n", median(find));
  std::printf("find_env_files in-process:                 %8.1f ms  (%.3fx find)\n", median(in_process),
              median(in_process) / median(find));
  std::printf("corvella-cli find_env_files (process):     %8.1f ms  (%.3fx find, goal <= 1.20x)\n", median(cli),
              ratio_cli);

  // read_env_file of a 16 MiB file of distinct names (the largest it reads), through
  // the CLI: goal within 2 s.
  {
    std::string text;
    std::size_t names = 0;
    for (std::string line;; ++names) {
      line = "K" + std::to_string(names) + "=\n";
      if (text.size() + line.size() > corvella::vault::kMaxEnvFileBytes) break;
      text += line;
    }
    std::ofstream(home / "Projects" / ".env.big", std::ios::binary) << text;
    const std::vector<std::string> read_argv = {CORVELLA_CLI, "read_env_file",
                                                "{\"path\":\"" + (home / "Projects" / ".env.big").string() + "\"}"};
    std::vector<double> read_ms;
    bool answered = true;
    for (int round = 0; round < 5; ++round) {
      const auto result = run(read_argv, out, env);
      answered = answered && result.status == 0;
      read_ms.push_back(result.ms);
    }
    const bool read_met = answered && median(read_ms) <= 2000;
    std::printf("corvella-cli read_env_file, 16 MiB, %zu names: %8.1f ms  (goal <= 2000 ms: %s)\n", names,
                median(read_ms), read_met ? "goal met" : "GOAL MISSED");
    if (!read_met) status = 1;
  }

  std::error_code ec;
  fs::remove_all(root, ec);
  if (ratio_cli > 1.20) status = 1;
  return status;
}
