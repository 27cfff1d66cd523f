// The dispatch commands through the host's command table, as `corvella-cli` serves
// them, against a model server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "loopback.h"
#include "process.h"

namespace {

// Starts the CLI as a child process for each case and checks the exit code, stdout and stderr that
// come back. In these cases exit 0 goes with a JSON result line, 1 with a refusal by the command
// itself, and 2 with a name or arguments refused before the command runs. Dispatches go to a
// loopback server whose handlers either record the request or answer as told. The streaming case
// reads the child's pipe itself, because the shared helper returns only after the process has
// ended.
struct Run {
  int exit = -1;
  std::string out, err;
};

// `args` travel on the command line, or on stdin ("-") when they are too long for it.
Run cli(const std::string& command, const std::string& args = "", bool on_stdin = false) {
  std::vector<std::string> argv = {CORVELLA_CLI, command};
  // The argument text takes one route only: either "-" stands in argv and the text goes to stdin,
  // or the text is in argv and stdin is empty. Empty text adds nothing, so the command then runs
  // without an argument.
  if (on_stdin)
    argv.push_back("-");
  else if (!args.empty())
    argv.push_back(args);
  auto r = corvella::test::run_process(argv, {}, 60000, on_stdin ? args : std::string());
  return {r.exit_code, r.out, r.err};
}

TEST(DispatchCommands, EgressCommands) {
  auto ports = cli("default_blocked_ports");
  EXPECT_EQ(ports.exit, 0);
  EXPECT_EQ(ports.out, "[22,23,25,465,587,3389,6667,6697]\n");

  auto accepted = cli("check_egress", R"({"url":"https://api.example.com/v1","customBlocklist":[]})");
  EXPECT_EQ(accepted.exit, 0);
  EXPECT_EQ(accepted.out, "null\n");

  // Port 25 is in the default list but not in the custom one, so the refusal must come from the
  // standard rule.
  auto refused = cli("check_egress", R"({"url":"http://mail.example.com:25/","customBlocklist":[8080]})");
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.err, "Port 25 is standard blocked\n");

  // The reverse case: 8080 is missing from the default list and is refused only because the caller
  // listed it. A loopback host gets no exemption.
  auto user = cli("check_egress", R"({"url":"http://127.0.0.1:8080/","customBlocklist":[8080]})");
  EXPECT_EQ(user.exit, 1);
  EXPECT_EQ(user.err, "Port 8080 is user-blocked\n");

  auto unparseable = cli("check_egress", R"({"url":"http://[fe80::1%eth0]/","customBlocklist":[]})");
  EXPECT_EQ(unparseable.exit, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test; the parser's own
  // wording after it is left open.
  EXPECT_EQ(unparseable.err.rfind("Unparseable URL: ", 0), 0u) << unparseable.err;

  // Missing list, bad port and text that is not UTF-8 never reach the body.
  EXPECT_EQ(cli("check_egress", R"({"url":"http://x/"})").exit, 2);
  // 70000 does not fit a 16-bit port, whose largest value is 65535.
  EXPECT_EQ(cli("check_egress", R"({"url":"http://x/","customBlocklist":[70000]})").exit, 2);
  // An ordinary literal is needed here, since a raw string would pass the escapes on as plain
  // characters instead of the bytes 0xFF and 0xFE.
  EXPECT_EQ(cli("check_egress", "{\"url\":\"http://\xff\xfe/\",\"customBlocklist\":[]}").exit, 2);
}

TEST(DispatchCommands, ALocalModelServerAnswersAPrompt) {
  corvella::test::LoopbackServer server;
  // Filled by the handler before it answers and read after cli() has returned, so the request is
  // complete by then.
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

  auto answer =
      cli("dispatch_local_request", R"({"channel":"lmstudio","port":)" + port +
                                        R"(,"model":"qwen2.5-7b","prompt":"Capital of France?","maxTokens":64})");
  ASSERT_EQ(answer.exit, 0) << answer.err;
  // maxTokens is sent as max_tokens, and without a streamId the body has no stream key.
  EXPECT_EQ(seen,
            R"({"max_tokens":64,"messages":[{"content":"Capital of France?","role":"user"}],"model":"qwen2.5-7b"})");
  EXPECT_EQ(
      answer.out,
      R"({"channel":"lmstudio","model":"qwen2.5-7b","promptTokens":9,"completionTokens":2,"totalTokens":11,"text":"Paris."})"
      "\n");

  // The blocked port is the one the server really listens on, so the failure comes from the policy
  // and not from a refused connection.
  auto blocked = cli("dispatch_local_request", R"({"channel":"lmstudio","port":)" + port +
                                                   R"(,"model":"m","prompt":"p","customBlocklist":[)" + port + "]}");
  EXPECT_EQ(blocked.exit, 1);
  EXPECT_EQ(blocked.err, "Blocked by Zeri Durevava: Port " + port + " is user-blocked\n");

  auto unloaded = cli("unload_local_model", R"({"channel":"ollama","port":)" + port + R"(,"model":"m"})");
  EXPECT_EQ(unloaded.exit, 0) << unloaded.err;
  EXPECT_EQ(unloaded.out, "true\n");
  // Port 22 is blocked by default, yet the answer is false and not an error: the channel is looked
  // at before the port.
  auto skipped = cli("unload_local_model", R"({"channel":"vllm","port":22,"model":"m"})");
  EXPECT_EQ(skipped.out, "false\n");

  // The first call has a negative port and the second lacks the model; both fail while decoding,
  // hence 2 and not 1.
  EXPECT_EQ(cli("dispatch_local_request", R"({"channel":"ollama","port":-1,"model":"m","prompt":"p"})").exit, 2);
  EXPECT_EQ(cli("dispatch_local_request", R"({"channel":"ollama","port":1,"prompt":"p"})").exit, 2);
}

// The CLI judges a call as the bridge does: the name first, then the arguments' text.
TEST(DispatchCommands, AStreamedDispatchPrintsItsTextAsItArrivesThenTheResult) {
  // The stand-in holds back its last line until the test has read the text so far
  // from the CLI's output, or 20 s have passed.
  std::mutex mutex;
  std::condition_variable cv;
  bool go = false;
  bool held_until_read = false;
  corvella::test::LoopbackServer server;
  server.routes().Post("/api/chat", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/x-ndjson", [&](std::size_t, httplib::DataSink& sink) {
      const std::string lines =
          "{\"message\":{\"content\":\"Hel\"},\"done\":false}\n"
          "{\"message\":{\"content\":\"lo \u00e9\"},\"done\":false}\n";
      const std::string end = "{\"done\":true,\"prompt_eval_count\":3,\"eval_count\":2}\n";
      sink.write(lines.data(), lines.size());
      {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value: true once the test has set go, false after 20 s.
        // A CLI that held its output back until the answer ended would leave the test waiting for
        // text, and this would come out false.
        held_until_read = cv.wait_for(lock, std::chrono::seconds(20), [&] { return go; });
      }
      sink.write(end.data(), end.size());
      sink.done();
      return true;
    });
  });
  server.start();
  const std::string args = R"({"channel":"ollama","port":)" + std::to_string(server.port()) +
                           R"(,"model":"m","prompt":"p","streamId":"cli-1"})";
  // The JSON contains no single quote, so it can stand between single quotes in the shell command.
  FILE* out = ::popen((std::string(CORVELLA_CLI) + " dispatch_local_request '" + args + "'").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  // An int keeps EOF apart from every byte value. The loop below stops exactly at "Hel" plus "lo
  // é", leaving the newline and the result for `rest`; EOF also ends it, so a CLI that fails early
  // cannot hang the test.
  int c;
  while (text != "Hello \u00e9" && (c = std::fgetc(out)) != EOF) text.push_back(static_cast<char>(c));
  {
    // The flag changes under the lock so that the handler cannot miss the wake-up between testing
    // it and going to sleep. It has to be set before the rest is read, because the server sends
    // its last line only after that or after the timeout.
    std::lock_guard lock(mutex);
    go = true;
  }
  cv.notify_all();
  std::string rest;
  while ((c = std::fgetc(out)) != EOF) rest.push_back(static_cast<char>(c));
  // pclose waits for the child and returns a wait status, from which WEXITSTATUS takes the exit
  // code.
  const int status = ::pclose(out);
  EXPECT_EQ(text, "Hello \u00e9");
  EXPECT_TRUE(held_until_read) << "the text came only once the whole answer had";
  EXPECT_EQ(rest,
            "\n"
            R"({"channel":"ollama","model":"m","promptTokens":3,"completionTokens":2,"totalTokens":5,"text":"Hello )"
            "\u00e9\"}\n");
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DispatchCommands, TheNameIsJudgedBeforeTheArguments) {
  // Both calls carry the same broken JSON, so the differing messages show which check comes first.
  const auto unknown = cli("nonexistent", "{bad");
  EXPECT_EQ(unknown.exit, 2);
  EXPECT_EQ(unknown.err, "command nonexistent not found\n");
  const auto bad = cli("check_egress", "{bad");
  EXPECT_EQ(bad.exit, 2);
  EXPECT_EQ(bad.err, "invalid args for command check_egress: not valid JSON\n");
}

// Arguments nested far beyond anything the interface sends are refused at parsing,
// with the limit named, instead of exhausting the stack; within the limit they decode.
TEST(DispatchCommands, DeeplyNestedArgumentsAreRefusedNamingTheLimit) {
  // Opening and closing brackets match, so the text is valid JSON and only its depth can be
  // refused: nested(2) gives "customBlocklist":[[]]. The enclosing object adds one more level.
  auto nested = [](std::size_t levels) {
    return R"({"url":"http://x/","customBlocklist":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  for (std::size_t levels : {150000u, 1000000u}) {
    SCOPED_TRACE(levels);
    const auto r = cli("check_egress", nested(levels), true);
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "invalid args for command check_egress: nested more than 256 levels deep\n");
  }
  // 255 levels of array inside the object: within the limit, refused only by the decoder.
  const auto within = cli("check_egress", nested(255), true);
  EXPECT_EQ(within.exit, 2);
  // The key's name in the message tells a decoder refusal from the parser's depth refusal, which
  // has the same exit code.
  EXPECT_NE(within.err.find("customBlocklist"), std::string::npos) << within.err;
  // Brackets inside strings are text, not nesting.
  const auto text =
      cli("check_egress", R"({"url":"http://x/)" + std::string(100000, '[') + R"(","customBlocklist":[]})", true);
  EXPECT_EQ(text.exit, 0) << text.err;
}

}  // namespace
