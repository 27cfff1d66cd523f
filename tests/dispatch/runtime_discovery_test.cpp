// probe_local_port and scan_local_ports against stand-in runtimes on loopback, and
// the model-list extraction they share.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback.h"
#include "model_list.h"
#include "runtime_discovery.h"

namespace {

using corvella::probe_local_port;
using corvella::ProbeResult;
using corvella::read_model_names;
using corvella::scan_local_ports;
using corvella::ScanPorts;
using corvella::test::Gate;
using corvella::test::Listener;
using corvella::test::LoopbackServer;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// A runtime that answers every listing path with the same status and body, and
// records the paths asked.
class StandIn {
 public:
  explicit StandIn(std::string body = "{}", int status = 200) : body_(std::move(body)), status_(status) {
    // The pattern matches any path, so a probe that asks the wrong one still gets an answer; the
    // mistake shows in paths(), not as a 404.
    server_.routes().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Written as method, space and path, such as "GET /api/tags", which is the form the tests
      // compare with.
      paths_.push_back(req.method + " " + req.path);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    server_.start();
  }
  std::uint16_t port() const { return server_.port(); }
  // Returns a copy taken under the lock, because the handler may be appending while the test looks
  // at the result.
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  LoopbackServer server_;
  std::mutex mutex_;
  std::string body_;
  int status_;
  std::vector<std::string> paths_;
};

// A listener on a given loopback port, when that port can be had here (low ports need
// privileges, and another program may hold it).
class FixedListener {
 public:
  // Does not throw when the port cannot be had: bound_ just stays false, and a test asks bound()
  // before it relies on touched().
  explicit FixedListener(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The chain stops at the first failure, so bind() is not tried without a socket, nor listen()
    // without the bind. Nothing here ever accepts; the kernel completes the handshakes and queues
    // up the connections by itself.
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
  }
  ~FixedListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }
  // A listening socket polls as readable once a connection waits to be accepted. The 50 ms leave
  // time for a late one; a time-out (0) and a poll error (-1) both count as untouched. An unbound
  // listener also says false, which then proves nothing.
  bool touched() const {
    pollfd p{fd_, POLLIN, 0};
    return bound_ && ::poll(&p, 1, 50) > 0;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// Whether anything accepts connections on `port` of 127.0.0.1 or ::1.
bool something_listens_on(std::uint16_t port) {
  // Both families are tried because a server may listen on only one of the two loopback addresses.
  for (int family : {AF_INET, AF_INET6}) {
    const int fd = ::socket(family, SOCK_STREAM, 0);
    // Without support for the family there is no socket to connect with, so the other family alone
    // decides.
    if (fd < 0) continue;
    int rc = -1;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::close(fd);
    // Tested after the close, so the descriptor is released on the early return as well.
    if (rc == 0) return true;
  }
  return false;
}

// Builds a listing in Ollama's form with `count` distinct names. For 2 it gives
// {"models":[{"name":"model-0:latest","size":1},{"name":"model-1:latest","size":1}]}, and for 0 an
// empty but valid list.
std::string big_listing(std::size_t count) {
  std::string body = R"({"models":[)";
  for (std::size_t i = 0; i < count; ++i) {
    // A comma goes before every entry but the first, since JSON allows none after the last.
    if (i) body += ',';
    body += R"({"name":"model-)" + std::to_string(i) + R"(:latest","size":1})";
  }
  return body + "]}";
}

// A "models" array decides alone, even when empty; "data" counts only when "models" is absent or
// no array. Entries that are not objects, or lack a string under the wanted key, are skipped one
// by one, and repeated names are kept. Text that is not one complete JSON document gives no names
// at all, not the ones read so far.
TEST(ModelList, TakesOllamasNamesFirstThenOpenAiIds) {
  struct Case {
    std::string body;
    Names names;
  };
  // The last two rows are about nesting. 100000 open brackets must come back as an ordinary empty
  // result, and 300 balanced arrays under an unrelated key cost the whole listing, although its
  // "models" part was complete by then.
  const std::vector<Case> cases = {
      {R"({"models":[{"name":"llama3:8b"},{"name":"qwen"},{"name":"llama3:8b"}]})", {"llama3:8b", "qwen", "llama3:8b"}},
      {R"({"object":"list","data":[{"id":"m1","object":"model"},{"id":"m2"}]})", {"m1", "m2"}},
      {R"({"models":"x","data":[{"id":"m1"},{"id":5}]})", {"m1"}},
      {R"({"data":[{"id":"d"}],"models":[{"name":"n"}]})", {"n"}},
      {R"({"models":[],"data":[{"id":"d"}]})", {}},  // an empty Ollama list still decides
      {R"({"models":[{"name":5},"plain",["a"],{"id":"i"},{"name":null},{"name":{"x":"y"}},{"name":"ok"}]})", {"ok"}},
      {R"({"data":[{"id":"x"},"y",{"name":"z"},{"id":["w"]}]})", {"x"}},
      {R"({"models":[{"name":"a","name":5},{"name":5,"name":"b"}]})", {"b"}},  // last of repeated keys
      {R"({"models":[{"name":"a"}],"models":"gone","data":[{"id":"d"}]})", {"d"}},
      {R"({"models":[{"name":"a"}],"models":[{"name":"b"}]})", {"b"}},
      {R"({"outer":{"models":[{"name":"nested"}]},"data":{"id":"x"}})", {}},
      {R"({"models":[{"details":{"name":"inner"},"name":"outer"}]})", {"outer"}},
      {R"([{"name":"a"}])", {}},
      {R"("models")", {}},
      {"", {}},
      {"not json", {}},
      {R"({"models":[{"name":"a"}])", {}},           // cut short
      {R"({"models":[{"name":"a"}]} {"x":1})", {}},  // trailing text
      {"{\"models\":[{\"name\":\"a\xff\"}]}", {}},   // not UTF-8
      {R"({"models":[{"name":"a\u0000b"},{"name":"\u00fc\ud83d\ude00"}]})",
       {std::string("a\0b", 3), "\xC3\xBC\xF0\x9F\x98\x80"}},
      {std::string(100000, '['), {}},
      {R"({"models":[{"name":"a"}],"x":)" + std::string(300, '[') + std::string(300, ']') + "}", {}},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters so that the row of 100000 brackets does not flood a failure message.
    SCOPED_TRACE(c.body.substr(0, 80));
    EXPECT_EQ(read_model_names(c.body), c.names);
  }
}

TEST(ModelList, ReadsALongListing) {
  const auto names = read_model_names(big_listing(100000));
  // Stops the test here if the count is off, because front() and back() below are undefined on an
  // empty vector.
  ASSERT_EQ(names.size(), 100000u);
  EXPECT_EQ(names.front(), "model-0:latest");
  EXPECT_EQ(names.back(), "model-99999:latest");
}

// Compares the dumped text and not a parsed value, since only the text shows the order of the
// keys.
TEST(ProbeResult, WritesItsKeysInOrder) {
  ProbeResult r{.id = "ollama", .label = "Ollama", .port = 11434, .online = true, .models = {"a", "b"}};
  EXPECT_EQ(corvella::to_json(r).dump(),
            R"({"id":"ollama","label":"Ollama","port":11434,"online":true,"models":["a","b"]})");
}

TEST(Probe, FindsEachKnownRuntimeByItsListing) {
  StandIn ollama(R"({"models":[{"name":"llama3:8b","size":1},{"name":"qwen2.5:7b"}]})");
  StandIn openai(R"({"object":"list","data":[{"id":"phi-3"},{"id":"mistral-7b"}]})");
  struct Case {
    std::string id;
    StandIn* server;
    std::string label, path;
    Names models;
  };
  const std::vector<Case> cases = {
      {"ollama", &ollama, "Ollama", "GET /api/tags", {"llama3:8b", "qwen2.5:7b"}},
      {"lmstudio", &openai, "LM Studio", "GET /v1/models", {"phi-3", "mistral-7b"}},
      {"vllm", &openai, "vLLM", "GET /v1/models", {"phi-3", "mistral-7b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto result = probe_local_port(c.server->port(), c.id);
    // An ASSERT, because result-> below needs a value to point to.
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->id, c.id);
    EXPECT_EQ(result->label, c.label);
    EXPECT_EQ(result->port, c.server->port());
    EXPECT_TRUE(result->online);
    EXPECT_EQ(result->models, c.models);
    EXPECT_EQ(c.server->paths().back(), c.path);
  }
}

// The status is judged before the body: 404 and 503 are reported as such whatever they carry. With
// a 200, a page that is not JSON, an empty list and a list without usable names all end in the
// same "no models loaded" message.
TEST(Probe, ReportsEachFailureInItsOwnWords) {
  StandIn not_found("<html>404</html>", 404);
  StandIn server_error("{}", 503);
  StandIn not_json("<html>hello</html>");
  StandIn empty_ollama(R"({"models":[]})");
  StandIn wrong_shape(R"({"data":[{"name":"x"}]})");
  // A port with no listener, for the one failure that comes before any HTTP status exists.
  const auto nothing = corvella::test::closed_port();
  auto port = [](std::uint16_t p) { return std::to_string(p); };
  struct Case {
    std::uint16_t port;
    std::string id;
    std::string error;
  };
  const std::vector<Case> cases = {
      {not_found.port(), "ollama", "Port " + port(not_found.port()) + " answered 404 \u2014 is that the right port?"},
      {server_error.port(), "vllm",
       "Port " + port(server_error.port()) + " answered 503 \u2014 is that the right port?"},
      {not_json.port(), "lmstudio", "LM Studio is on port " + port(not_json.port()) + " but has no models loaded."},
      {empty_ollama.port(), "ollama", "Ollama is on port " + port(empty_ollama.port()) + " but has no models loaded."},
      {wrong_shape.port(), "vllm", "vLLM is on port " + port(wrong_shape.port()) + " but has no models loaded."},
  };
  for (const auto& c : cases) {
    auto result = probe_local_port(c.port, c.id);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }

  auto unreachable = probe_local_port(nothing, "ollama");
  ASSERT_FALSE(unreachable.ok());
  const std::string prefix = "Nothing answered on port " + port(nothing) + ": ";
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with
  // prefix".
  EXPECT_EQ(unreachable.error().rfind(prefix, 0), 0u) << unreachable.error();
  // The rest is the HTTP client's own wording, so the test asks only that there is some.
  EXPECT_GT(unreachable.error().size(), prefix.size()) << "the client's description follows";
}

// Ids are matched exactly: a capital letter, a trailing space or an empty string makes an unknown
// runtime. "tgwui" is refused too, although the scan reports on it.
TEST(Probe, RefusesUnknownRuntimesAndBlockedPortsWithoutConnecting) {
  Listener tgwui;
  for (const char* id : {"tgwui", "Ollama", "", "ollama "}) {
    auto result = probe_local_port(tgwui.port(), id);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::string("Unknown local runtime: ") + id);
  }
  // Checked once after the loop, which covers all four ids, as a connection from any of them would
  // still be waiting in the queue.
  EXPECT_FALSE(tgwui.touched());

  struct Case {
    std::uint16_t port;
    std::string reason;
  };
  // The id is a known one here, so the refusal can only be due to the port.
  for (const Case& c : std::vector<Case>{
           {22, "Port 22 is standard blocked"}, {8888, "Port 8888 is high-risk"}, {4444, "Port 4444 is high-risk"}}) {
    // Listens before the probe starts, so that an attempt to connect would leave a trace. The
    // message is checked even where the port could not be had.
    FixedListener listener(c.port);
    auto result = probe_local_port(c.port, "ollama");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Blocked by Zeri Durevava: " + c.reason);
    if (listener.bound()) {
      EXPECT_FALSE(listener.touched()) << c.port;
    }
  }
}

TEST(Probe, GivesUpOnASlowRuntimeAfterItsTimeLimit) {
  // The handler waits on this gate, so no answer can be sent while the probe is running.
  Gate release;
  LoopbackServer slow;
  slow.routes().Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
    release.wait();
    res.set_content(R"({"models":[{"name":"late"}]})", "application/json");
  });
  slow.start();
  // Declared after `slow` and therefore destroyed before it, also when an ASSERT returns early, so
  // the handler is let go before its server is taken down.
  corvella::test::OpenOnExit opener{release};

  const auto start = std::chrono::steady_clock::now();
  auto result = probe_local_port(slow.port(), "ollama");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Nothing answered on port " + std::to_string(slow.port()) + ": ", 0), 0u)
      << result.error();
  // The 15 s named below for a tenfold limit put the limit itself at 1.5 s. The lower bound sits
  // 100 ms under that and shows that the probe really waited instead of failing at once.
  EXPECT_GE(took, 1400ms);
  // And not much later: a limit grown tenfold would take 15 s. The margin is for a
  // busy machine, not part of the limit.
  EXPECT_LT(took, 5s);
}

// A runtime that sends the listing elsewhere: /api/tags to an allowed stand-in,
// /v1/models to a port the egress policy refuses.
class Mover {
 public:
  explicit Mover(std::uint16_t allowed) {
    // `allowed` is captured by value because the handler runs long after the constructor's
    // parameter is gone.
    server_.routes().Get("/api/tags", [allowed](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(allowed) + "/api/tags", 302);
    });
    server_.routes().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:8888/v1/models", 307);
    });
    server_.start();
  }
  std::uint16_t port() const { return server_.port(); }

 private:
  LoopbackServer server_;
};

TEST(Probe, EveryRedirectHopPassesTheEgressPolicy) {
  StandIn target(R"({"models":[{"name":"moved"}]})");
  Mover mover(target.port());
  // Held before either probe runs, so a hop that was followed to 8888 would show up as a waiting
  // connection.
  FixedListener blocked(8888);

  auto followed = probe_local_port(mover.port(), "ollama");
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed->models, Names{"moved"});
  // The result names the port that was asked, not the one that finally answered.
  EXPECT_EQ(followed->port, mover.port());
  EXPECT_EQ(target.paths(), std::vector<std::string>{"GET /api/tags"});

  // The same server, but this runtime's path is /v1/models, whose redirect leads to the refused
  // port. The refusal arrives inside the "Nothing answered" message, with "on redirect" to tell it
  // from a refusal of the first address.
  auto refused = probe_local_port(mover.port(), "lmstudio");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Nothing answered on port " + std::to_string(mover.port()) +
                                 ": Blocked by Zeri Durevava on redirect: Port 8888 is high-risk");
  if (blocked.bound()) {
    EXPECT_FALSE(blocked.touched());
  }
}

TEST(Scan, EveryRedirectHopPassesTheEgressPolicy) {
  StandIn target(R"({"models":[{"name":"moved"}]})");
  Mover mover(target.port());
  FixedListener blocked(8888);
  // Three slots share the one server; each runtime asks for its own path and so meets its own
  // redirect.
  auto results = scan_local_ports({mover.port(), mover.port(), mover.port(), corvella::test::closed_port()});
  ASSERT_TRUE(results.ok()) << results.error();
  ASSERT_EQ(results->size(), 4u);
  EXPECT_TRUE((*results)[0].online);  // ollama: followed to the stand-in
  EXPECT_EQ((*results)[0].models, Names{"moved"});
  EXPECT_FALSE((*results)[1].online);  // lmstudio and vllm: the hop to 8888 is refused
  EXPECT_FALSE((*results)[2].online);
  EXPECT_FALSE((*results)[3].online);
  // A single entry shows that only the first slot's hop got through to the target.
  EXPECT_EQ(target.paths(), std::vector<std::string>{"GET /api/tags"});
  if (blocked.bound()) {
    EXPECT_FALSE(blocked.touched());
  }
}

TEST(Probe, RefusesAHugeListingAsUnanswered) {
  LoopbackServer huge;
  // The counter lives in a lambda made anew for each request, so a second request would start
  // again with the opening bracket.
  huge.routes().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
    // 100 MB of names, produced as they are sent.
    res.set_chunked_content_provider(
        "application/json", [sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          // After the 11 opening bytes come blocks of 1 MiB of spaces, which JSON allows between
          // tokens, so what has been sent is not malformed at any point and only its size can stop
          // the read.
          const std::string chunk = sent == 0 ? std::string(R"({"models":[)") : std::string(1 << 20, ' ');
          sent += chunk.size();
          // The count is raised before the block is sent, so the block that crosses the limit is
          // dropped. The 100th block of spaces makes 11 + 104857600, just over, and the body ends
          // after 99 of them.
          if (sent > 100u * 1024 * 1024) {
            sink.done();
            return true;
          }
          // Passes on a failed write, which ends the body once the client has hung up.
          return sink.write(chunk.data(), chunk.size());
        });
  });
  huge.start();
  auto result = probe_local_port(huge.port(), "ollama");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Nothing answered on port " + std::to_string(huge.port()) + ": ", 0), 0u)
      << result.error();
}

// The counterpart to the huge listing: about 3.9 MB (100000 entries of up to 39 bytes with the
// comma) has to fit within both the size and the time limit.
TEST(Probe, ReadsAListingOfManyNames) {
  StandIn many(big_listing(100000));
  auto result = probe_local_port(many.port(), "ollama");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->models.size(), 100000u);
}

// The scan is more lenient than the probe: an empty list still counts as online, where the probe
// reports a failure. A 404 and a closed port are both just offline, and neither makes the scan
// itself fail.
TEST(Scan, ReportsEveryRuntimeInTableOrder) {
  StandIn ollama(R"({"models":[]})");
  StandIn lmstudio(R"({"data":[{"id":"phi-3"},{"id":"phi-3"}]})");
  StandIn vllm("{}", 404);
  const auto tgwui = corvella::test::closed_port();
  const ScanPorts ports{ollama.port(), lmstudio.port(), vllm.port(), tgwui};

  auto results = scan_local_ports(ports);
  ASSERT_TRUE(results.ok()) << results.error();
  ASSERT_EQ(results->size(), 4u);
  // Each row is id, label, port, online and models, in the order of the struct's fields.
  const std::vector<ProbeResult> expected = {
      {"ollama", "Ollama", ollama.port(), true, {}},
      {"lmstudio", "LM Studio", lmstudio.port(), true, {"phi-3", "phi-3"}},
      {"vllm", "vLLM", vllm.port(), false, {}},
      {"tgwui", "Text Gen WebUI", tgwui, false, {}},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ((*results)[i].id, expected[i].id);
    EXPECT_EQ((*results)[i].label, expected[i].label);
    EXPECT_EQ((*results)[i].port, expected[i].port);
    EXPECT_EQ((*results)[i].online, expected[i].online);
    EXPECT_EQ((*results)[i].models, expected[i].models);
  }
  // Comparing the whole list also shows that the runtime was asked exactly once.
  EXPECT_EQ(ollama.paths(), std::vector<std::string>{"GET /api/tags"});
  EXPECT_EQ(lmstudio.paths(), std::vector<std::string>{"GET /v1/models"});
}

TEST(Scan, AnswersOnlineWithoutModelsForAnyTwoHundredAndMovesOnFromASlowRuntime) {
  Gate release;
  LoopbackServer slow;
  slow.routes().Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
    release.wait();
    res.set_content("{}", "application/json");
  });
  slow.start();
  corvella::test::OpenOnExit opener{release};
  StandIn not_json("not json", 204);
  StandIn created(R"({"models":[{"name":"m"}]})", 201);
  // A stand-in of its own: a 204 carrying a body leaves a reused connection unusable.
  StandIn accepted("not json", 202);

  const auto start = std::chrono::steady_clock::now();
  // The slots go to Ollama, LM Studio, vLLM and Text Gen WebUI in that order, so the slow server
  // stands for Ollama and the 204, 201 and 202 for the other three.
  auto results = scan_local_ports({slow.port(), not_json.port(), created.port(), accepted.port()});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(results.ok()) << results.error();
  // The slow runtime is given up after the scan's limit, and not much later (a limit
  // grown tenfold would take 5 s).
  EXPECT_GE(took, 450ms);
  // The tenfold 5 s above put the limit at 500 ms; both bounds are set around that.
  EXPECT_LT(took, 2500ms);
  ASSERT_EQ(results->size(), 4u);
  EXPECT_FALSE((*results)[0].online);
  EXPECT_TRUE((*results)[1].online);
  EXPECT_TRUE((*results)[1].models.empty());
  EXPECT_TRUE((*results)[2].online);
  // vLLM's slot is answered in Ollama's form and the name is still read: the form is taken from
  // the body, not from the runtime.
  EXPECT_EQ((*results)[2].models, Names{"m"});
  EXPECT_TRUE((*results)[3].online);
}

TEST(Scan, SendsWithoutTheEgressCheck) {
  // 8888 is refused to a probe; the scan asks it all the same.
  FixedListener taken(8888);
  // Without the port touched() would be false whatever the scan did, so there is nothing to test.
  if (!taken.bound()) GTEST_SKIP() << "port 8888 cannot be had here";
  // The listener never answers, so each request can only run out of time; the short total keeps
  // that wait small.
  auto results = scan_local_ports({8888, 8888, 8888, 8888}, {.total = 200ms});
  ASSERT_TRUE(results.ok());
  EXPECT_TRUE(taken.touched());
}

TEST(Scan, FindsNothingWhenNoRuntimeRuns) {
  // A real runtime on one of the default ports would rightly be reported online, so the test steps
  // aside on such a machine.
  for (std::uint16_t port : corvella::kDefaultScanPorts) {
    if (something_listens_on(port)) GTEST_SKIP() << "something listens on port " << port << " here";
  }
  auto results = scan_local_ports();
  // Finding nothing is a result, not an error: all four entries are still there, each marked
  // offline.
  ASSERT_TRUE(results.ok()) << results.error();
  ASSERT_EQ(results->size(), 4u);
  const std::vector<std::pair<std::string, std::uint16_t>> expected = {
      {"ollama", 11434}, {"lmstudio", 1234}, {"vllm", 8000}, {"tgwui", 7860}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*results)[i].id, expected[i].first);
    EXPECT_EQ((*results)[i].port, expected[i].second);
    EXPECT_FALSE((*results)[i].online);
    EXPECT_TRUE((*results)[i].models.empty());
  }
}

}  // namespace
