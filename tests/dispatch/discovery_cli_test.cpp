// probe_local_port and scan_local_ports through the command table, as `corvella-cli`
// serves them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "loopback.h"
#include "process.h"

namespace {

using corvella::test::run_process;

// Runs the CLI once per case and compares its exit code and output for the two discovery commands.
// The probe is pointed at a loopback server that answers like Ollama, then given an unknown id, a
// blocked port and malformed arguments. The scan uses its fixed ports on the machine running the
// test, so only the parts that do not depend on what is running there are checked.
corvella::test::ProcessResult cli(const std::string& command, const std::string& args = "") {
  std::vector<std::string> argv = {CORVELLA_CLI, command};
  if (!args.empty()) argv.push_back(args);
  return run_process(argv, {}, 30000);
}

TEST(DiscoveryCommands, ProbeFindsAnOllamaStandIn) {
  corvella::test::LoopbackServer ollama;
  // The second entry has just a name, so the probe must not depend on the other fields; the result
  // lists names alone.
  ollama.routes().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"models":[{"name":"llama3:8b","model":"llama3:8b","size":4661224676},{"name":"qwen2.5:0.5b"}]})",
        "application/json");
  });
  ollama.start();
  const std::string port = std::to_string(ollama.port());

  auto found = cli("probe_local_port", R"({"port":)" + port + R"(,"id":"ollama"})");
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.out, R"({"id":"ollama","label":"Ollama","port":)" + port +
                           R"(,"online":true,"models":["llama3:8b","qwen2.5:0.5b"]})"
                           "\n");

  // The port is the live server's, so the error can only be about the id.
  auto unknown = cli("probe_local_port", R"({"port":)" + port + R"(,"id":"tgwui"})");
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Unknown local runtime: tgwui\n");

  auto blocked = cli("probe_local_port", R"({"port":22,"id":"ollama"})");
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_EQ(blocked.err, "Blocked by Zeri Durevava: Port 22 is standard blocked\n");

  // Decoding refusals name the key; the body never runs.
  struct Rejected {
    std::string args, key;
  };
  // The rows cover a port above 65535, a negative one, a port given as a string, a missing id and
  // an id of the wrong type.
  for (const auto& r : std::vector<Rejected>{{R"({"port":70000,"id":"ollama"})", "port"},
                                             {R"({"port":-1,"id":"ollama"})", "port"},
                                             {R"({"port":"11434","id":"ollama"})", "port"},
                                             {R"({"port":11434})", "id"},
                                             {R"({"port":11434,"id":7})", "id"}}) {
    auto rejected = cli("probe_local_port", r.args);
    EXPECT_EQ(rejected.exit_code, 2) << r.args;
    EXPECT_NE(rejected.err.find(r.key), std::string::npos) << rejected.err;
  }
}

TEST(DiscoveryCommands, ScanAnswersFourResultsInOrder) {
  auto scan = cli("scan_local_ports");
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  const auto results = nlohmann::json::parse(scan.out);
  ASSERT_TRUE(results.is_array());
  ASSERT_EQ(results.size(), 4u);
  const std::vector<std::pair<std::string, int>> table = {
      {"ollama", 11434}, {"lmstudio", 1234}, {"vllm", 8000}, {"tgwui", 7860}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i]["id"], table[i].first);
    EXPECT_EQ(results[i]["port"], table[i].second);
    // Whether a runtime is online varies by machine, so only the types are checked here.
    EXPECT_TRUE(results[i]["online"].is_boolean());
    EXPECT_TRUE(results[i]["models"].is_array());
  }
  // Key order of each record.
  EXPECT_EQ(scan.out.rfind(R"([{"id":"ollama","label":"Ollama","port":11434,"online":)", 0), 0u) << scan.out;
}

}  // namespace
