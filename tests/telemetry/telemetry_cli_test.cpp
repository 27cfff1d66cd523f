// The telemetry commands through the host's command table, as `corvella-cli` serves
// them, with the data folder redirected into a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loopback.h"
#include "telemetry_test_util.h"

extern char** environ;

namespace corvella {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct CliRun {
  int exit = -1;
  std::string out, err;
};

class TelemetryCli : public ::testing::Test {
 protected:
  // Runs the CLI with XDG_DATA_HOME pointed at the test's folder.
  CliRun cli(const std::string& command, const std::string& args = "") {
    return cli_with(command, args, {{"XDG_DATA_HOME", (temp_.path() / "xdg").string()}});
  }

  // Runs the CLI in the test's folder with these variables changed (nullopt: unset).
  CliRun cli_with(const std::string& command, const std::string& args,
                  const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    const fs::path out_path = temp_.path() / "out";
    const fs::path err_path = temp_.path() / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv_text = {CORVELLA_CLI, command};
    if (!args.empty()) argv_text.push_back(args);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_addchdir_np(&actions, temp_.path().c_str());
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool changed = false;
      for (const auto& [name, value] : changes) changed = changed || entry.rfind(name + "=", 0) == 0;
      if (!changed) env_text.push_back(entry);
    }
    for (const auto& [name, value] : changes)
      if (value) env_text.push_back(name + "=" + *value);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    CliRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, CORVELLA_CLI, &actions, nullptr, argv.data(), env.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = test::slurp(out_path);
    run.err = test::slurp(err_path);
    return run;
  }

  fs::path log() const { return temp_.path() / "xdg" / "com.corvella.mini" / "telemetry.jsonl"; }

  test::TempFolder temp_;
};

// Two events as the console's recorder sends them.
const std::string kEvents =
    R"({"events":[)"
    R"({"id":"evt_1765792800000_a1","created_at":"2026-12-15T10:00:00.000Z","session_id":"sess_1765792800000_k3x9",)"
    R"("model":"grok","event_type":"token_tick","tokens_consumed":120,"cost_usd":0.0036,"rft_level":2,"wandb_mode":"LOCAL"},)"
    R"({"id":"evt_1765792801000_b2","created_at":"2026-12-15T10:00:01.000Z","session_id":"sess_1765792800000_k3x9",)"
    R"("model":"claude","event_type":"injection_blocked","tokens_consumed":0,"cost_usd":0,"rft_level":2,"wandb_mode":"LOCAL",)"
    R"("metadata":{"source":"composer","findings":["zero_width"]}}]})";

TEST_F(TelemetryCli, EventsLandInTheLogAndReadBack) {
  auto path = cli("telemetry_file_path");
  ASSERT_EQ(path.exit, 0) << path.err;
  EXPECT_EQ(path.out, json(log().string()).dump() + "\n");

  auto appended = cli("append_telemetry", kEvents);
  ASSERT_EQ(appended.exit, 0) << appended.err;
  EXPECT_EQ(appended.out, "null\n");

  auto page = cli("read_telemetry", R"({"offset":0,"limit":50,"modelFilter":null,"category":"threats"})");
  ASSERT_EQ(page.exit, 0) << page.err;
  EXPECT_EQ(page.out, R"({"rows":[{"id":"evt_1765792801000_b2","created_at":"2026-12-15T10:00:01.000Z",)"
                      R"("session_id":"sess_1765792800000_k3x9","model":"claude","event_type":"injection_blocked",)"
                      R"("tokens_consumed":0.0,"cost_usd":0.0,"rft_level":2,"wandb_mode":"LOCAL",)"
                      R"("metadata":{"findings":["zero_width"],"source":"composer"}}],"total":1})"
                      "\n");

  auto all = cli("read_telemetry", R"({"offset":0,"limit":50})");
  EXPECT_EQ(json::parse(all.out)["total"], 2);
  EXPECT_EQ(json::parse(all.out)["rows"][1]["tokens_consumed"].dump(), "120.0");

  EXPECT_EQ(cli("delete_telemetry_event", R"({"id":"evt_1765792800000_a1"})").out, "null\n");
  EXPECT_EQ(json::parse(cli("read_telemetry", R"({"offset":0,"limit":50})").out)["total"], 1);
  EXPECT_EQ(cli("clear_telemetry").out, "null\n");
  EXPECT_FALSE(fs::exists(log()));
}

// The viewer's page: long fields cut and `cut` set; without `forDisplay` the same
// command answers the page whole and without `cut`, as scripts read it.
TEST_F(TelemetryCli, DisplayPagesAreCutOnlyWhenAsked) {
  ASSERT_EQ(cli("append_telemetry", kEvents).exit, 0);
  json huge = json::parse(kEvents)["events"][0];
  huge["model"] = std::string(100'000, 'm');
  {
    std::ofstream out(log(), std::ios::app | std::ios::binary);
    out << huge.dump() << "\n";
  }
  auto display = cli("read_telemetry", R"({"offset":0,"limit":2,"forDisplay":true})");
  ASSERT_EQ(display.exit, 0) << display.err;
  const json page = json::parse(display.out);
  EXPECT_EQ(page["rows"][0]["model"], std::string(1024, 'm') + "\xE2\x80\xA6");  // the append bound
  EXPECT_FALSE(page["rows"][1].contains("metadata"));
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["cut"], true);
  auto small = cli("read_telemetry", R"({"offset":1,"limit":2,"forDisplay":true})");
  EXPECT_EQ(json::parse(small.out)["cut"], false);

  for (const char* args : {R"({"offset":0,"limit":2})", R"({"offset":0,"limit":2,"forDisplay":false})"}) {
    SCOPED_TRACE(args);
    const json whole = json::parse(cli("read_telemetry", args).out);
    EXPECT_EQ(whole["rows"][0]["model"], huge["model"]);
    EXPECT_EQ(whole["rows"][1]["metadata"]["source"], "composer");
    EXPECT_FALSE(whole.contains("cut"));
  }
  auto wrong = cli("read_telemetry", R"({"offset":0,"limit":2,"forDisplay":"yes"})");
  EXPECT_EQ(wrong.exit, 2);
  EXPECT_NE(wrong.err.find("forDisplay"), std::string::npos) << wrong.err;
}

TEST_F(TelemetryCli, BadArgumentsAreRejectedBeforeAnythingIsWritten) {
  const std::string event = json::parse(kEvents)["events"][0].dump();
  auto with = [&](const std::string& key, const std::string& value) {
    json e = json::parse(event);
    e[key] = json::parse(value);
    return R"({"events":[)" + e.dump() + "]}";
  };
  const std::vector<std::pair<std::string, std::string>> rejected = {
      {"append_telemetry", R"({"events":[{"id":"x"}]})"},
      {"append_telemetry", with("rft_level", "1.5")},
      {"append_telemetry", with("rft_level", "-1")},
      {"append_telemetry", with("tokens_consumed", "null")},
      {"append_telemetry", with("metadata", std::string(600, '[') + std::string(600, ']'))},
      {"append_telemetry", R"({"events":{}})"},
      {"read_telemetry", R"({"offset":-1,"limit":10})"},
      {"read_telemetry", R"({"offset":18446744073709551616,"limit":10})"},
      {"read_telemetry", R"({"limit":10})"},
      {"delete_telemetry_event", "{}"},
      {"stream_to_wandb", R"({"events":[]})"},
      {"post_siem_event", R"({"url":"http://127.0.0.1/","event":{"id":"x"}})"},
  };
  for (const auto& [command, args] : rejected) {
    auto run = cli(command, args);
    EXPECT_EQ(run.exit, 2) << command << " " << args << ": " << run.err;
    EXPECT_NE(run.err.find(command), std::string::npos) << run.err;
  }
  EXPECT_NE(cli("append_telemetry", R"({"events":[{"id":"x"}]})").err.find("missing field `created_at`"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(log()));

  auto huge = cli("read_telemetry", R"({"offset":18446744073709551615,"limit":18446744073709551615})");
  EXPECT_EQ(huge.exit, 0) << huge.err;
  EXPECT_EQ(huge.out, R"({"rows":[],"total":0})"
                      "\n");
}

TEST_F(TelemetryCli, FailuresArePlainTexts) {
  fs::create_directories(log());
  auto read = cli("read_telemetry", R"({"offset":0,"limit":10})");
  EXPECT_EQ(read.exit, 1);
  EXPECT_EQ(read.err, "Could not read log: Is a directory (os error 21)\n");
  auto append = cli("append_telemetry", kEvents);
  EXPECT_EQ(append.exit, 1);
  EXPECT_EQ(append.err, "Could not open log: Is a directory (os error 21)\n");
}

// Without a home folder Qt would name "/.local/share/…", and a relative XDG_DATA_HOME
// a folder under the working one: both are refused and nothing is created.
TEST_F(TelemetryCli, NoUsableDataFolderFailsAndCreatesNothing) {
  const bool root_folder_existed = fs::exists("/.local/share/com.corvella.mini");
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}}, "HOME is not set"},
      {{{"HOME", std::nullopt}, {"XDG_DATA_HOME", ""}}, "HOME is not set"},
      {{{"HOME", ""}, {"XDG_DATA_HOME", ""}}, "HOME is not set"},
      {{{"HOME", "home"}, {"XDG_DATA_HOME", std::nullopt}}, "HOME is not an absolute path"},
      {{{"XDG_DATA_HOME", "rel/data"}}, "XDG_DATA_HOME is not an absolute path"},
      {{{"HOME", std::nullopt}, {"XDG_DATA_HOME", "rel"}}, "XDG_DATA_HOME is not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    for (const char* command : {"telemetry_file_path", "read_telemetry"}) {
      auto run = cli_with(command, command == std::string("read_telemetry") ? R"({"offset":0,"limit":1})" : "", c.env);
      EXPECT_EQ(run.exit, 1) << run.out;
      // Qt itself may warn about the missing home folder on the lines before.
      EXPECT_TRUE(run.err.ends_with("No app data directory: " + c.reason + "\n")) << run.err;
    }
    auto append = cli_with("append_telemetry", kEvents, c.env);
    EXPECT_TRUE(append.err.ends_with("No app data directory: " + c.reason + "\n")) << append.err;
  }
  EXPECT_FALSE(fs::exists(temp_.path() / "rel"));
  EXPECT_FALSE(fs::exists(temp_.path() / "home"));
  EXPECT_FALSE(fs::exists(temp_.path() / ".local"));
  if (!root_folder_existed) {
    EXPECT_FALSE(fs::exists("/.local/share/com.corvella.mini"));
  }
  // An absolute XDG_DATA_HOME needs no home folder.
  auto path =
      cli_with("telemetry_file_path", "", {{"HOME", std::nullopt}, {"XDG_DATA_HOME", (temp_.path() / "xdg").string()}});
  EXPECT_EQ(path.exit, 0) << path.err;
}

TEST_F(TelemetryCli, StreamAndSiemCommandsAreServed) {
  auto nothing = cli("stream_to_wandb", R"({"events":[],"sessionId":"sess_1"})");
  EXPECT_EQ(nothing.exit, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "\"nothing to send\"\n");

  test::LoopbackServer collector;
  std::mutex mutex;
  std::string body;
  collector.routes().Post("/hook", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    body = req.body;
    res.status = 202;
  });
  collector.start();
  const json event = json::parse(kEvents)["events"][1];
  auto posted = cli("post_siem_event", json{{"url", collector.url("/hook")}, {"event", event}}.dump());
  EXPECT_EQ(posted.exit, 0) << posted.err;
  EXPECT_EQ(posted.out, "null\n");
  std::lock_guard lock(mutex);
  EXPECT_EQ(json::parse(body)["source"], "corvella");
  EXPECT_EQ(json::parse(body)["event"]["id"], "evt_1765792801000_b2");

  auto blocked = cli("post_siem_event", json{{"url", "http://127.0.0.1:6667/"}, {"event", event}}.dump());
  EXPECT_EQ(blocked.exit, 1);
  EXPECT_EQ(blocked.err, "Blocked by Zeri Durevava: Port 6667 is standard blocked\n");
}

}  // namespace
}  // namespace corvella
