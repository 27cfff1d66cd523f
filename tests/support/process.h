// Runs a program as a child process for tests: arguments, extra environment, text on
// its stdin, and its exit status, stdout and stderr. A child that outlives the time
// limit is killed. `env_changes` sets variables on top of this process's environment;
// nullopt removes one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvella::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed or not started
  bool timed_out = false;
  std::string out;
  std::string err;
};

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env_changes = {},
                          int timeout_ms = 60000, const std::string& stdin_text = {});

}  // namespace corvella::test
