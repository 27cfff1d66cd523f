// The dispatch commands through the host's command table, as `corvella-cli` serves
// them, against a model server on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "loopback.h"

extern char** environ;

namespace {

struct Run {
  int exit = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Run cli(const std::string& command, const std::string& args = "") {
  char out_path[] = "/tmp/corvella-cli-out-XXXXXX";
  char err_path[] = "/tmp/corvella-cli-err-XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<std::string> argv_text = {CORVELLA_CLI, command};
  if (!args.empty()) argv_text.push_back(args);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  Run run;
  pid_t pid = 0;
  if (posix_spawn(&pid, CORVELLA_CLI, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  close(err_fd);
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  unlink(out_path);
  unlink(err_path);
  return run;
}

TEST(DispatchCommands, EgressCommands) {
  auto ports = cli("default_blocked_ports");
  EXPECT_EQ(ports.exit, 0);
  EXPECT_EQ(ports.out, "[22,23,25,465,587,3389,6667,6697]\n");

  auto accepted = cli("check_egress", R"({"url":"https://api.example.com/v1","customBlocklist":[]})");
  EXPECT_EQ(accepted.exit, 0);
  EXPECT_EQ(accepted.out, "null\n");

  auto refused = cli("check_egress", R"({"url":"http://mail.example.com:25/","customBlocklist":[8080]})");
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.err, "Port 25 is standard blocked\n");

  auto user = cli("check_egress", R"({"url":"http://127.0.0.1:8080/","customBlocklist":[8080]})");
  EXPECT_EQ(user.exit, 1);
  EXPECT_EQ(user.err, "Port 8080 is user-blocked\n");

  auto unparseable = cli("check_egress", R"({"url":"http://[fe80::1%eth0]/","customBlocklist":[]})");
  EXPECT_EQ(unparseable.exit, 1);
  EXPECT_EQ(unparseable.err.rfind("Unparseable URL: ", 0), 0u) << unparseable.err;

  // Missing list, bad port and text that is not UTF-8 never reach the body.
  EXPECT_EQ(cli("check_egress", R"({"url":"http://x/"})").exit, 2);
  EXPECT_EQ(cli("check_egress", R"({"url":"http://x/","customBlocklist":[70000]})").exit, 2);
  EXPECT_EQ(cli("check_egress", "{\"url\":\"http://\xff\xfe/\",\"customBlocklist\":[]}").exit, 2);
}

TEST(DispatchCommands, ALocalModelServerAnswersAPrompt) {
  corvella::test::LoopbackServer server;
  std::string seen;
  server.routes().Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.body;
    res.set_content(
        R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"Paris."},"finish_reason":"stop"}],"usage":{"prompt_tokens":9,"completion_tokens":2,"total_tokens":11}})",
        "application/json");
  });
  server.routes().Post("/api/generate", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  const std::string port = std::to_string(server.port());

  auto answer = cli("dispatch_local_request", R"({"channel":"lmstudio","port":)" + port +
                                                  R"(,"model":"qwen2.5-7b","prompt":"Capital of France?","maxTokens":64})");
  ASSERT_EQ(answer.exit, 0) << answer.err;
  EXPECT_EQ(seen, R"({"max_tokens":64,"messages":[{"content":"Capital of France?","role":"user"}],"model":"qwen2.5-7b"})");
  EXPECT_EQ(answer.out,
            R"({"channel":"lmstudio","model":"qwen2.5-7b","promptTokens":9,"completionTokens":2,"totalTokens":11,"text":"Paris."})"
            "\n");

  auto blocked = cli("dispatch_local_request",
                     R"({"channel":"lmstudio","port":)" + port + R"(,"model":"m","prompt":"p","customBlocklist":[)" + port + "]}");
  EXPECT_EQ(blocked.exit, 1);
  EXPECT_EQ(blocked.err, "Blocked by Zeri Durevava: Port " + port + " is user-blocked\n");

  auto unloaded = cli("unload_local_model", R"({"channel":"ollama","port":)" + port + R"(,"model":"m"})");
  EXPECT_EQ(unloaded.exit, 0) << unloaded.err;
  EXPECT_EQ(unloaded.out, "true\n");
  auto skipped = cli("unload_local_model", R"({"channel":"vllm","port":22,"model":"m"})");
  EXPECT_EQ(skipped.out, "false\n");

  EXPECT_EQ(cli("dispatch_local_request", R"({"channel":"ollama","port":-1,"model":"m","prompt":"p"})").exit, 2);
  EXPECT_EQ(cli("dispatch_local_request", R"({"channel":"ollama","port":1,"prompt":"p"})").exit, 2);
}

}  // namespace
