// The vault and cloud dispatch commands through corvella-cli, as a user or script
// meets them: a real keyring (its own private session, see CMakeLists.txt), real
// fake providers on loopback, the CLI as a child process. The canary at the end
// checks that a stored key leaks nowhere.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using corvella::test::ProcessResult;
using corvella::test::run_process;
using nlohmann::json;

const std::string kBullets = "\u2022\u2022\u2022\u2022";

// A fake provider on loopback that records what it receives and answers as told.
class FakeProvider {
 public:
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit FakeProvider(Answer answer) : answer_(std::move(answer)) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(req);
      }
      answer_(req, res);
    };
    server_.Post(".*", handler);
    server_.Get(".*", handler);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeProvider() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  std::vector<httplib::Request> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  Answer answer_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<httplib::Request> seen_;
};

// Every request header, echoed back in the body.
std::string echo_headers(const httplib::Request& req) {
  std::string out;
  for (const auto& [name, value] : req.headers) out += name + ": " + value + "\n";
  return out;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "No D-Bus session: run the tests through scripts/with-keyring.sh (make test does)";
    data_home_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  }

  // Runs the CLI with the providers' base addresses pointed at `base` (or left at the
  // public defaults) and records everything it printed.
  ProcessResult cli(const std::string& command, const json& args, const std::string& base = "") {
    std::map<std::string, std::optional<std::string>> env;
    // Whatever the CLI might write lands where the canary looks.
    env["XDG_CONFIG_HOME"] = data_home_ + "/config";
    env["XDG_CACHE_HOME"] = data_home_ + "/cache";
    if (!base.empty()) {
      env["CORVELLA_OPENAI_BASE_URL"] = base + "/openai";
      env["CORVELLA_ANTHROPIC_BASE_URL"] = base + "/anthropic";
      env["CORVELLA_XAI_BASE_URL"] = base + "/xai";
      env["CORVELLA_GOOGLE_BASE_URL"] = base + "/google";
      env["CORVELLA_MISTRAL_BASE_URL"] = base + "/mistral";
      env["CORVELLA_DEEPSEEK_BASE_URL"] = base + "/deepseek";
    }
    return cli_raw(command, args.dump(), env);
  }
  ProcessResult cli_raw(const std::string& command, const std::string& args,
                        const std::map<std::string, std::optional<std::string>>& env = {}) {
    ProcessResult r = run_process({CORVELLA_CLI, command, args}, env, 60000);
    EXPECT_FALSE(r.timed_out) << command << " " << args;
    printed_ += r.out + r.err;
    return r;
  }

  std::string data_home_;
  std::string printed_;  // every byte every CLI run printed
};

TEST_F(Cli, StoresHintsChecksAndDeletesAKey) {
  auto r = cli("vault_store_key", {{"provider", "openai"}, {"key", "  sk-proj-cli-test-4321\n"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(r.err, "");
  r = cli("vault_key_hint", {{"provider", "openai"}});
  EXPECT_EQ(r.out, "\"sk-" + kBullets + "4321\"\n");
  r = cli("vault_has_key", {{"provider", "openai"}});
  EXPECT_EQ(r.out, "true\n");
  r = cli("vault_delete_key", {{"provider", "openai"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(cli("vault_has_key", {{"provider", "openai"}}).out, "false\n");
  EXPECT_EQ(cli("vault_key_hint", {{"provider", "openai"}}).out, "null\n");
  EXPECT_EQ(cli("vault_delete_key", {{"provider", "openai"}}).out, "null\n");
}

TEST_F(Cli, VaultFailuresAndRejections) {
  struct Case {
    std::string command, args;
    int exit_code;
    std::string out, err_start;
  };
  const std::string empty_id = "keychain unavailable: Attribute user is invalid: cannot be empty\n";
  const Case cases[] = {
      {"vault_store_key", R"({"provider":"openai","key":" \n\t"})", 1, "", "Key is empty\n"},
      {"vault_store_key", R"({"provider":"","key":"sk-x-123456"})", 1, "", empty_id},
      {"vault_delete_key", R"({"provider":""})", 1, "", empty_id},
      {"vault_key_hint", R"({"provider":""})", 0, "null\n", ""},
      {"vault_has_key", R"({"provider":""})", 0, "false\n", ""},
      {"vault_store_key", R"({"provider":"openai\u0000x","key":"sk-x-123456"})", 1, "",
       "keychain unavailable: Attribute user is invalid: cannot contain a NUL character\n"},
      {"vault_has_key", R"({"provider":"openai\u0000x"})", 0, "false\n", ""},
      // Not valid JSON text (a stray byte) never reaches the command.
      {"vault_store_key", "{\"provider\":\"open\xff\",\"key\":\"sk-x-123456\"}", 2, "", ""},
      {"vault_store_key", R"({"provider":"openai"})", 2, "", ""},
      {"vault_store_key", R"({"provider":7,"key":"sk-x-123456"})", 2, "", ""},
      {"vault_has_key", R"({})", 2, "", ""},
      {"Vault_has_key", R"({"provider":"openai"})", 2, "", ""},
  };
  for (const auto& c : cases) {
    auto r = cli_raw(c.command, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.command << " " << c.args << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.command << " " << c.args;
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << c.command << " " << c.args << ": " << r.err;
  }
  EXPECT_EQ(cli("vault_has_key", {{"provider", "openai"}}).out, "false\n");

  // A 10 000-character provider id and a 100 kB key work like any other (a command
  // line argument cannot hold much more; the router test takes a 1 MB key).
  const std::string long_id(10000, 'q');
  std::string big_key = "sk-" + std::string(100000, 'k') + "LAST";
  auto r = cli("vault_store_key", {{"provider", long_id}, {"key", big_key}});
  EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 300);
  EXPECT_EQ(cli("vault_key_hint", {{"provider", long_id}}).out, "\"sk-" + kBullets + "LAST\"\n");
  EXPECT_EQ(cli("vault_delete_key", {{"provider", long_id}}).exit_code, 0);
}

TEST_F(Cli, ACloudDispatchReachesTheProviderWithTheRightRequest) {
  FakeProvider provider([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("/anthropic/") == 0)
      res.set_content(R"({"content":[{"type":"text","text":"Bonjour"}],"usage":{"input_tokens":4,"output_tokens":6}})",
                      "application/json");
    else
      res.set_content(
          R"({"choices":[{"message":{"content":"Hi"}}],"usage":{"prompt_tokens":9,"completion_tokens":21}})",
          "application/json");
  });
  ASSERT_EQ(cli("vault_store_key", {{"provider", "anthropic"}, {"key", "sk-ant-cli-0001"}}).exit_code, 0);
  ASSERT_EQ(cli("vault_store_key", {{"provider", "grok"}, {"key", "xai-cli-0002"}}).exit_code, 0);

  auto r = cli(
      "dispatch_agent_request",
      {{"channel", "claude"}, {"prompt", "Salut"}, {"maxTokens", 1000}, {"signature", "c2ln"}, {"publicKey", "cHVi"}},
      provider.url());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The record's fields in their fixed order, exactly as the CLI prints them.
  EXPECT_EQ(r.out, R"({"channel":"claude","model":"claude-sonnet-5","promptTokens":4,)"
                   R"("completionTokens":6,"totalTokens":10,"text":"Bonjour"})"
                   "\n");
  auto seen = provider.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/anthropic/v1/messages");
  EXPECT_EQ(seen[0].body,
            R"({"max_tokens":500,"messages":[{"content":"Salut","role":"user"}],"model":"claude-sonnet-5"})");
  EXPECT_EQ(seen[0].get_header_value("x-api-key"), "sk-ant-cli-0001");
  EXPECT_EQ(seen[0].get_header_value("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen[0].get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].get_header_value("X-Agent-Signature"), "c2ln");
  EXPECT_EQ(seen[0].get_header_value("X-Agent-Public-Key"), "cHVi");
  EXPECT_FALSE(seen[0].has_header("Authorization"));

  r = cli("dispatch_agent_request", {{"channel", "grok"}, {"prompt", "Yo"}}, provider.url());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["totalTokens"], 30);
  EXPECT_EQ(provider.seen().back().path, "/xai/v1/chat/completions");
  EXPECT_EQ(provider.seen().back().get_header_value("Authorization"), "Bearer xai-cli-0002");

  // Failures in the order of the checks.
  r = cli("dispatch_agent_request", {{"channel", "Grok"}, {"prompt", "x"}, {"customBlocklist", {provider.port()}}},
          provider.url());
  EXPECT_EQ(r.err, "Unknown channel: Grok\n");
  r = cli("dispatch_agent_request", {{"channel", "dream"}, {"prompt", "x"}}, provider.url());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "No API key stored for openai\n");
  r = cli("dispatch_agent_request", {{"channel", "dream"}, {"prompt", "x"}, {"customBlocklist", {443}}});
  EXPECT_EQ(r.err, "Blocked by Zeri Durevava: Port 443 is user-blocked\n");
  r = cli("dispatch_agent_request", {{"channel", "dream"}, {"prompt", "x"}, {"customBlocklist", {70000}}});
  EXPECT_EQ(r.exit_code, 2);
  r = cli("channel_identities", {{"channels", {"dream", "x", "dream"}}});
  EXPECT_EQ(json::parse(r.out), json::parse(R"([{"channel":"dream","provider":"openai","model":"gpt-4o-mini"},)"
                                            R"({"channel":"dream","provider":"openai","model":"gpt-4o-mini"}])"));
  EXPECT_EQ(provider.seen().size(), 2u);

  cli("vault_delete_key", {{"provider", "anthropic"}});
  cli("vault_delete_key", {{"provider", "grok"}});
}

// A channel bound by the user to another provider and model, through the CLI with the
// key in the real credential store.
TEST_F(Cli, ABoundProviderAndModelTravelThroughTheCli) {
  FakeProvider provider([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"choices":[{"message":{"content":"Ciao"}}],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
                    "application/json");
  });
  ASSERT_EQ(cli("vault_store_key", {{"provider", "mistral"}, {"key", "mistral-cli-0003"}}).exit_code, 0);
  auto r = cli("dispatch_agent_request",
               {{"channel", "claude"}, {"prompt", "Salve"}, {"provider", "mistral"}, {"model", "mistral-small-latest"}},
               provider.url());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"channel":"claude","model":"mistral-small-latest","promptTokens":3,)"
                   R"("completionTokens":4,"totalTokens":7,"text":"Ciao"})"
                   "\n");
  ASSERT_EQ(provider.seen().size(), 1u);
  EXPECT_EQ(provider.seen()[0].path, "/mistral/v1/chat/completions");
  EXPECT_EQ(provider.seen()[0].get_header_value("Authorization"), "Bearer mistral-cli-0003");
  EXPECT_EQ(provider.seen()[0].body,
            R"({"max_tokens":200,"messages":[{"content":"Salve","role":"user"}],"model":"mistral-small-latest"})");

  r = cli("dispatch_agent_request", {{"channel", "claude"}, {"prompt", "x"}, {"provider", "deepseek"}, {"model", "m"}},
          provider.url());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "No API key stored for deepseek\n");
  r = cli("dispatch_agent_request", {{"channel", "Claude"}, {"prompt", "x"}, {"provider", "Mistral"}, {"model", "m"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Unknown provider: Mistral\n");
  r = cli("dispatch_agent_request", {{"channel", "claude"}, {"prompt", "x"}, {"provider", 7}});
  EXPECT_EQ(r.exit_code, 2);
  // channel_identities keeps answering the table.
  r = cli("channel_identities", {{"channels", {"claude"}}});
  EXPECT_EQ(r.out, R"([{"channel":"claude","provider":"anthropic","model":"claude-sonnet-5"}])"
                   "\n");
  EXPECT_EQ(provider.seen().size(), 1u);
  cli("vault_delete_key", {{"provider", "mistral"}});
}

// A key stored through the vault appears in no answer, no error, nothing printed and
// no file, whatever path it takes, including providers that echo it back.
TEST_F(Cli, SecretCanary) {
  const std::vector<std::string> providers = {"openai",   "anthropic", "grok",         "google", "mistral",
                                              "deepseek", "wandb",     "siem_webhook", "ollama", "lmstudio"};
  auto canary = [](const std::string& provider) { return "cnry-" + provider + "-Q7xZ9vK2mW4pL8rT"; };
  const std::string core = "Q7xZ9vK2mW4pL8rT";  // in every key, never in a hint

  for (const auto& p : providers) {
    auto r = cli("vault_store_key", {{"provider", p}, {"key", " " + canary(p) + "\n"}});
    EXPECT_EQ(r.exit_code, 0) << p << ": " << r.err;
    EXPECT_EQ(cli("vault_has_key", {{"provider", p}}).out, "true\n");
    EXPECT_EQ(cli("vault_key_hint", {{"provider", p}}).out, "\"cnr-" + kBullets + "L8rT\"\n");
  }
  // Failing vault paths that carry a key.
  cli("vault_store_key", {{"provider", ""}, {"key", canary("openai")}});
  cli("vault_store_key", {{"provider", std::string("openai\0x", 8)}, {"key", canary("openai")}});
  cli("vault_store_key", {{"provider", "openai"}, {"key", canary("openai") + std::string("\0tail", 5)}});
  cli_raw("vault_store_key", "{\"provider\":\"openai\",\"key\":\"" + canary("openai") + "\xff\"}");
  cli_raw("vault_store_key", "{\"provider\":\"openai\",\"key\":\"" + canary("openai"));

  // Providers that answer well, echo the request in an error, echo it as a body that
  // is not JSON, echo it inside JSON without the expected fields, or send the request
  // on to another origin that echoes it.
  FakeProvider fine([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"choices":[{"message":{"content":"fine"}}],"content":[{"text":"fine"}]})", "application/json");
  });
  FakeProvider refusing([](const httplib::Request& req, httplib::Response& res) {
    res.status = 401;
    res.set_content("Invalid key.\n" + echo_headers(req), "text/plain");
  });
  FakeProvider garbled([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(echo_headers(req), "application/json");
  });
  FakeProvider truncated([](const httplib::Request& req, httplib::Response& res) {
    // The key inside an unfinished JSON string: what a JSON reader last read.
    std::string values;
    for (const auto& [name, value] : req.headers) values += value + " | ";
    res.set_content("{\"choices\":[{\"message\":{\"content\":\"" + values, "application/json");
  });
  FakeProvider odd_json([](const httplib::Request& req, httplib::Response& res) {
    json headers = json::object();
    for (const auto& [name, value] : req.headers) headers[name] = value;
    res.set_content(json{{"error", headers}, {"usage", headers}}.dump(), "application/json");
  });
  FakeProvider landing([](const httplib::Request& req, httplib::Response& res) {
    res.status = 500;
    res.set_content(echo_headers(req), "text/plain");
  });
  FakeProvider forwarding(
      [&](const httplib::Request& req, httplib::Response& res) { res.set_redirect(landing.url(req.path), 307); });

  std::vector<std::string> answers;
  for (FakeProvider* provider : {&fine, &refusing, &garbled, &truncated, &odd_json, &forwarding}) {
    for (std::string channel : {"grok", "claude", "dream"}) {
      auto r = cli("dispatch_agent_request",
                   {{"channel", channel}, {"prompt", "ping"}, {"signature", "c2ln"}, {"publicKey", "cHVi"}},
                   provider->url());
      answers.push_back(r.out + r.err);
    }
  }
  // The three providers only a binding reaches, through the same hostile answers.
  for (FakeProvider* provider : {&fine, &refusing, &garbled, &truncated, &odd_json, &forwarding}) {
    for (std::string bound : {"google", "mistral", "deepseek"}) {
      auto r = cli("dispatch_agent_request",
                   {{"channel", "grok"}, {"prompt", "ping"}, {"provider", bound}, {"model", "m"}}, provider->url());
      answers.push_back(r.out + r.err);
    }
  }
  // The keys really went out: each provider but the landing one saw them.
  for (const auto& seen : refusing.seen()) {
    std::string sent =
        seen.has_header("x-api-key") ? seen.get_header_value("x-api-key") : seen.get_header_value("Authorization");
    EXPECT_NE(sent.find(core), std::string::npos);
  }
  ASSERT_EQ(refusing.seen().size(), 6u);
  EXPECT_EQ(answers[3], "Provider error: 401\n");
  for (const auto& seen : landing.seen()) EXPECT_EQ(echo_headers(seen).find(core), std::string::npos);

  // A key with a line break inside never makes it into a header.
  FakeProvider untouched(
      [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  cli("vault_store_key", {{"provider", "openai"}, {"key", canary("openai") + "\r\nX-Evil: 1"}});
  auto split = cli("dispatch_agent_request", {{"channel", "dream"}, {"prompt", "ping"}}, untouched.url());
  EXPECT_EQ(split.exit_code, 1);
  EXPECT_EQ(split.err.rfind("Request failed: ", 0), 0u) << split.err;
  EXPECT_TRUE(untouched.seen().empty());

  for (const auto& p : providers) EXPECT_EQ(cli("vault_delete_key", {{"provider", p}}).exit_code, 0);
  auto gone = cli("dispatch_agent_request", {{"channel", "claude"}, {"prompt", "ping"}}, fine.url());
  EXPECT_EQ(gone.err, "No API key stored for anthropic\n");

  EXPECT_EQ(printed_.find(core), std::string::npos) << "a key was printed by the CLI";
  for (const auto& answer : answers) EXPECT_EQ(answer.find(core), std::string::npos) << answer;

  // No file anywhere in the session's data folder (the app's data folder and the
  // keyring's own files among them) holds a key in clear.
  ASSERT_FALSE(data_home_.empty());
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data_home_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str().find(core), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
