/*
 * Checks how a command call is routed and answered: the name is judged first, then the arguments,
 * and only then does the command run on its lane. Most tests route through a small table whose
 * commands count their runs, so that a refused call can be shown not to have run anything. A
 * refusal by the router or the argument readers comes back as Rejected, and a failure thrown by
 * the command itself as Failed. The argument readers are also tested directly, and the last tests
 * use the real command table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "async_runtime.h"
#include "command_router.h"
#include "command_table.h"

using namespace corvella;
using nlohmann::json;
using Status = Reply::Status;

namespace {

// A small table exercising every kind of argument, plus slow async commands.
CommandList test_table(std::atomic<int>& ran) {
  // The commands keep a reference to `ran`, so the counter has to outlive the router that holds
  // this table.
  return {
      {"echo_port", Runs::Main,
       [&ran](const Args& a, CommandContext&) -> json {
         // Both reads come before the increment: a bad argument throws out of the command here,
         // and `ran` stays unchanged.
         auto port = a.port("port");
         auto id = a.string("id");
         ++ran;
         return json{{"port", port}, {"id", id}};
       }},
      {"limits", Runs::Main,
       [&ran](const Args& a, CommandContext&) -> json {
         // An optional argument that is absent or null gives an empty optional, which the reply
         // shows as null.
         auto max = a.optional_u32("maxTokens");
         auto ports = a.optional_ports("customBlocklist");
         ++ran;
         return json{{"max", max ? json(*max) : json(nullptr)}, {"ports", ports ? json(*ports) : json(nullptr)}};
       }},
      {"fail", Runs::Main, [](const Args&, CommandContext&) -> json { throw CommandFailure("Something broke"); }},
  };
}

}  // namespace

TEST(CommandRouter, MatchesNamesExactly) {
  std::atomic<int> ran{0};
  CommandRouter router(test_table(ran), run_async);
  // Wrong case, a space at either end, a mere prefix and the empty name. The arguments are valid,
  // so the name alone can cause the refusal.
  for (const char* name : {"ECHO_PORT", "Echo_port", "echo_port ", " echo_port", "echo", ""}) {
    Reply r = router.call_and_wait(name, json{{"port", 1}, {"id", "x"}}, {});
    EXPECT_EQ(r.status, Status::Rejected) << name;
    EXPECT_NE(r.error.find("not found"), std::string::npos) << name;
  }
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(router.call_and_wait("echo_port", json{{"port", 1}, {"id", "x"}}, {}).value,
            (json{{"port", 1}, {"id", "x"}}));
}

TEST(CommandRouter, RejectsBadArgumentsNamingCommandAndKeyWithoutRunning) {
  std::atomic<int> ran{0};
  CommandRouter router(test_table(ran), run_async);
  struct Case {
    json args;
    const char* key;
  };
  // A port has to be a whole JSON number from 0 to 65535: 70000 and -1 are out of range, 80.5 is
  // not whole, and the string "80" is not converted. A null counts as missing for a required
  // argument.
  const Case cases[] = {
      {json{{"id", "ollama"}}, "port"},
      {json{{"port", 70000}, {"id", "ollama"}}, "port"},
      {json{{"port", -1}, {"id", "ollama"}}, "port"},
      {json{{"port", 80.5}, {"id", "ollama"}}, "port"},
      {json{{"port", "80"}, {"id", "ollama"}}, "port"},
      {json{{"port", 11434}}, "id"},
      {json{{"port", 11434}, {"id", 7}}, "id"},
      {json{{"port", 11434}, {"id", nullptr}}, "id"},
  };
  for (const auto& c : cases) {
    Reply r = router.call_and_wait("echo_port", c.args, {});
    EXPECT_EQ(r.status, Status::Rejected) << c.args;
    EXPECT_NE(r.error.find("echo_port"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.key), std::string::npos) << r.error;
  }
  // Arguments that are not a JSON object are refused as well.
  EXPECT_EQ(router.call_and_wait("echo_port", json::array(), {}).status, Status::Rejected);
  EXPECT_EQ(ran, 0);

  // 4294967296 is 2^32, one more than 32 bits hold. A single bad port, 65536, refuses the whole
  // list although 22 is valid.
  const Case limit_cases[] = {
      {json{{"maxTokens", 4294967296ull}}, "maxTokens"},
      {json{{"maxTokens", -5}}, "maxTokens"},
      {json{{"customBlocklist", json::array({22, 65536})}}, "customBlocklist"},
      {json{{"customBlocklist", "22"}}, "customBlocklist"},
  };
  for (const auto& c : limit_cases) {
    Reply r = router.call_and_wait("limits", c.args, {});
    EXPECT_EQ(r.status, Status::Rejected) << c.args;
    EXPECT_NE(r.error.find(c.key), std::string::npos) << r.error;
  }
  EXPECT_EQ(ran, 0);
}

TEST(Args, Rejects64BitValuesBeyondTheRangeEvenAsWholeFloats) {
  // 2^64 is a whole number a JSON reader can only hold as a double; it does not fit.
  for (const char* text : {R"({"n":18446744073709551616})", R"({"n":1.8446744073709552e19})", R"({"n":1e30})"}) {
    Args args("read_rows", json::parse(text));
    EXPECT_THROW(args.u64("n"), BridgeRejection) << text;
  }
  // The largest 64-bit value, 2^64 - 1. It is read as an integer and stays exact; as a double it
  // would round up to 2^64 and be refused.
  EXPECT_EQ(Args("read_rows", json::parse(R"({"n":18446744073709551615})")).u64("n"), 18446744073709551615ull);
  // Doubles just below 2^64 lie 2048 apart, so this text is read as 2^64 - 2048, the largest
  // double that still fits.
  EXPECT_EQ(Args("read_rows", json::parse(R"({"n":1.8446744073709550e19})")).u64("n"), 18446744073709549568ull);
  // A whole number written as a float is accepted as long as it fits: 4294967295.0 does, and
  // 4294967296.0 on the next line is one too many.
  EXPECT_EQ(Args("read_rows", json::parse(R"({"n":4294967295.0})")).u32("n"), 4294967295u);
  EXPECT_THROW(Args("read_rows", json::parse(R"({"n":4294967296.0})")).u32("n"), BridgeRejection);
}

TEST(CommandRouter, AcceptsEdgesOfRangesAndAbsentOptionals) {
  std::atomic<int> ran{0};
  CommandRouter router(test_table(ran), run_async);
  // Port 0 and an empty id pass: the readers check type and range, not whether the value makes
  // sense to the command.
  EXPECT_EQ(router.call_and_wait("echo_port", json{{"port", 0}, {"id", ""}}, {}).value["port"], 0);
  EXPECT_EQ(router.call_and_wait("echo_port", json{{"port", 65535}, {"id", ""}}, {}).value["port"], 65535);
  // Leaving the optional keys out and sending them as null must give the same reply.
  Reply none = router.call_and_wait("limits", json::object(), {});
  EXPECT_EQ(none.value, (json{{"max", nullptr}, {"ports", nullptr}}));
  Reply nulls = router.call_and_wait("limits", json{{"maxTokens", nullptr}, {"customBlocklist", nullptr}}, {});
  EXPECT_EQ(nulls.value, none.value);
  Reply full = router.call_and_wait("limits", json{{"maxTokens", 4294967295u}, {"customBlocklist", {0, 65535}}}, {});
  EXPECT_EQ(full.value, (json{{"max", 4294967295u}, {"ports", {0, 65535}}}));
}

TEST(CommandRouter, ReportsFailuresAsPlainStrings) {
  std::atomic<int> ran{0};
  CommandRouter router(test_table(ran), run_async);
  Reply r = router.call_and_wait("fail", json::object(), {});
  EXPECT_EQ(r.status, Status::Failed);
  // The message thrown by the command arrives unchanged, without the command's name in front.
  EXPECT_EQ(r.error, "Something broke");

  bool answered = false;
  // The callback writes to a local that is read right after the call, so a refusal has to be
  // answered before call_text returns.
  router.call_text("echo_port", "{not json", {}, [&](Reply reply) {
    answered = true;
    EXPECT_EQ(reply.status, Status::Rejected);
  });
  EXPECT_TRUE(answered);
}

// The bridge's text entry: an unknown name is judged before the arguments, and
// arguments nested past the limit are refused before anything is built from them.
TEST(CommandRouter, TextCallsJudgeTheNameThenTheNesting) {
  std::atomic<int> ran{0};
  CommandRouter router(test_table(ran), run_async);
  // Returns the reply as soon as call_text does, so it suits only calls that are answered on the
  // spot, such as refusals and commands of the Main kind.
  auto answer = [&](std::string_view name, const std::string& text) {
    Reply got;
    router.call_text(name, text, {}, [&](Reply reply) { got = std::move(reply); });
    return got;
  };
  // The arguments are malformed too, but the error speaks of the name alone.
  EXPECT_EQ(answer("nonexistent", "{bad").error, "command nonexistent not found");
  for (std::size_t levels : {150000u, 1000000u}) {
    const std::string deep = "{\"id\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    const Reply r = answer("echo_port", deep);
    EXPECT_EQ(r.status, Status::Rejected);
    EXPECT_EQ(r.error, "invalid args for command echo_port: nested more than 256 levels deep");
  }
  // The outer object is one level and the arrays are 255, which makes exactly the 256 allowed. The
  // extra key "n" is not read by the command and does no harm.
  const Reply within =
      answer("echo_port", "{\"port\":1,\"id\":\"x\",\"n\":" + std::string(255, '[') + std::string(255, ']') + "}");
  EXPECT_EQ(within.status, Status::Ok) << within.error;
  // Just the last call ran; the malformed and the too deeply nested ones never reached the
  // command.
  EXPECT_EQ(ran.load(), 1);
}

// Arguments that could not be read as text at all: the name is still judged first,
// and a known command is refused with the reason without running.
TEST(CommandRouter, RefusesUnreadableArgumentsAfterJudgingTheName) {
  std::atomic<int> ran{0};
  CommandRouter router(test_table(ran), run_async);
  auto refuse = [&](std::string_view name) {
    Reply got;
    // Takes the reason in place of arguments. It shows up in the refusal of a known command, while
    // an unknown name gets the same "not found" text as in any other call.
    router.refuse_args(name, "not valid Unicode text", [&](Reply reply) { got = std::move(reply); });
    return got;
  };
  const Reply unknown = refuse("echo_por?");
  EXPECT_EQ(unknown.status, Status::Rejected);
  EXPECT_EQ(unknown.error, "command echo_por? not found");
  const Reply known = refuse("echo_port");
  EXPECT_EQ(known.status, Status::Rejected);
  EXPECT_EQ(known.error, "invalid args for command echo_port: not valid Unicode text");
  EXPECT_EQ(ran.load(), 0);
}

// An unknown name is repeated in the refusal only in part, cut between characters.
TEST(CommandRouter, RepeatsOnlyTheStartOfALongUnknownName) {
  std::atomic<int> ran{0};
  CommandRouter router(test_table(ran), run_async);
  struct Case {
    std::string name;
    std::string shown;
  };
  const std::string e_acute = "\xC3\xA9";  // two bytes
  // The limit is 64 bytes, not characters, and the ellipsis is added only when something was cut.
  // With 62 letters the é fills bytes 63 and 64 and is kept whole; with 63 it would end at byte 65
  // and is left out.
  const Case cases[] = {
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(65, 'x'), std::string(64, 'x') + "\u2026"},
      {std::string(50u * 1024 * 1024, 'x'), std::string(64, 'x') + "\u2026"},
      // The 64th byte is the first of a two-byte character: the cut comes before it.
      {std::string(63, 'x') + e_acute + "tail", std::string(63, 'x') + "\u2026"},
      {std::string(62, 'x') + e_acute + "tail", std::string(62, 'x') + e_acute + "\u2026"},
  };
  for (const auto& c : cases) {
    Reply got;
    router.call_text(c.name, "{}", {}, [&](Reply reply) { got = std::move(reply); });
    EXPECT_EQ(got.status, Status::Rejected);
    // Prints the length of the name on a failure, since one of the names is 50 MiB long.
    EXPECT_EQ(got.error, "command " + c.shown + " not found") << c.name.size();
  }
  EXPECT_EQ(ran.load(), 0);
}

TEST(CommandRouter, RunsSlowAsyncCommandsAtTheSameTime) {
  // Each call waits until all three are running: answered in sequence, the first
  // would give up after its wait and answer false.
  std::atomic<int> arrived{0};
  CommandList table{{"rendezvous", Runs::Async, [&arrived](const Args&, CommandContext&) -> json {
                       ++arrived;
                       // The limit lets a sequential run end as well: the first two calls would
                       // each give up after 10 seconds, and the third would find three arrivals.
                       // That makes one true answer after about 20 seconds, within the 30 that the
                       // test waits.
                       const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                       while (arrived < 3 && std::chrono::steady_clock::now() < end)
                         std::this_thread::sleep_for(std::chrono::milliseconds(2));
                       return arrived >= 3;
                     }}};
  CommandRouter router(std::move(table), run_async);
  // Atomic because the replies may come from several threads at once.
  std::atomic<int> met{0}, done{0};
  for (int i = 0; i < 3; ++i)
    router.call("rendezvous", json::object(), {}, [&](Reply r) {
      // Counted before `done`, so that once `done` reaches 3 the value of `met` is final.
      if (r.status == Status::Ok && r.value == true) ++met;
      ++done;
    });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (done < 3 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(done.load(), 3) << "the three calls never all answered";
  EXPECT_EQ(met, 3);
}

// Device-lane commands never take a task of the shared pool; without a device lane
// they share it. Talkback is the device lane's.
TEST(CommandRouter, DeviceLaneCommandsRunApartFromTheSharedPool) {
  CommandList table{
      {"shared", Runs::Async, [](const Args&, CommandContext&) -> json { return "shared"; }},
      {"device", Runs::Async, [](const Args&, CommandContext&) -> json { return "device"; }, Lane::Device}};
  std::vector<std::string> shared_ran, device_ran;
  // Builds an executor that logs its name and runs the task at once on the calling thread. The
  // answers therefore come in call order, and the vectors need no lock.
  auto executor = [](std::vector<std::string>& log, std::string name) {
    return [&log, name](std::function<void()> task) {
      log.push_back(name);
      task();
    };
  };
  CommandRouter apart(table, executor(shared_ran, "shared"), executor(device_ran, "device"));
  std::vector<std::string> answers;
  for (const char* name : {"shared", "device", "device"})
    apart.call(name, json::object(), {}, [&](Reply r) { answers.push_back(r.value.get<std::string>()); });
  EXPECT_EQ(answers, (std::vector<std::string>{"shared", "device", "device"}));
  EXPECT_EQ(shared_ran.size(), 1u);
  EXPECT_EQ(device_ran.size(), 2u);

  shared_ran.clear();
  // Without a third argument there is no device lane, so the device command has to show up in the
  // shared log.
  CommandRouter together(table, executor(shared_ran, "shared"));
  together.call("device", json::object(), {}, [](Reply) {});
  EXPECT_EQ(shared_ran.size(), 1u);

  const CommandList real = command_table();
  // Comparing the two conditions checks both directions: the talkback commands are on the device
  // lane, and no other command is.
  for (const auto& c : real)
    EXPECT_EQ(c.lane == Lane::Device, c.name == "talkback_start" || c.name == "talkback_stop") << c.name;
}

TEST(CommandTable, HasUniqueNames) {
  CommandList table = command_table();
  std::set<std::string> names;
  // insert() reports false in `second` for a name that is already in the set, so a duplicate fails
  // with its name printed.
  for (const auto& c : table) EXPECT_TRUE(names.insert(c.name).second) << c.name;
  for (const char* name : {"quit_app", "set_toolbar_expanded", "start_resize"}) EXPECT_TRUE(names.count(name)) << name;
}

TEST(WindowCommands, AnswerWithoutAWindowAndQuitWithout) {
  CommandRouter router(command_table(), run_async);
  // The context is empty and holds no window. The name and arguments are valid, so this is a
  // Failed from the command, not a Rejected from the router.
  Reply r = router.call_and_wait("set_toolbar_expanded", json{{"expanded", true}}, {});
  EXPECT_EQ(r.status, Status::Failed);
  EXPECT_NE(r.error.find("window"), std::string::npos);
  EXPECT_EQ(router.call_and_wait("start_resize", json::object(), {}).status, Status::Failed);

  bool quit = false;
  CommandContext context;
  // Quitting goes through this callback and needs no window. The flag is a local, which is fine
  // because call_and_wait returns only after the command has answered.
  context.quit = [&] { quit = true; };
  Reply q = router.call_and_wait("quit_app", json::object(), context);
  EXPECT_EQ(q.status, Status::Ok);
  EXPECT_TRUE(q.value.is_null());
  EXPECT_TRUE(quit);
}
