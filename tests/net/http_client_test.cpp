// client_with_egress_policy over real loopback HTTP: the request as a server sees it,
// the redirect rule, the time limit and the body limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "loopback.h"

namespace {

using corvella::client_with_egress_policy;
using corvella::HttpLimits;
using corvella::HttpRequest;
using corvella::test::Gate;
using corvella::test::Listener;
using corvella::test::LoopbackServer;
using namespace std::chrono_literals;

corvella::EgressClient make_client(std::vector<std::uint16_t> custom = {}, HttpLimits limits = {}) {
  auto client = client_with_egress_policy(std::move(custom), limits);
  if (!client) throw std::runtime_error(client.error());
  return std::move(client).value();
}

TEST(EgressClient, SendsTheRequestAsGivenAndReadsTheAnswer) {
  LoopbackServer server;
  httplib::Request seen;
  server.routes().Put("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req;
    res.status = 201;
    res.set_header("X-Answer", "42");
    res.set_content("done", "text/plain");
  });
  server.start();

  auto client = make_client();
  const std::string body = std::string("bin\0ary", 7) + "\xc3\xa9";
  auto response = client.send({.method = "PUT",
                               .url = server.url("/echo?q=1"),
                               .headers = {{"X-Agent-Signature", "abc"}},
                               .body = body,
                               .content_type = "application/octet-stream"});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "done");
  ASSERT_NE(response->header("x-answer"), nullptr);
  EXPECT_EQ(*response->header("x-answer"), "42");

  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.path, "/echo");
  EXPECT_EQ(seen.get_param_value("q"), "1");
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(seen.get_header_value("X-Agent-Signature"), "abc");
  EXPECT_FALSE(seen.has_header("Expect"));
}

TEST(EgressClient, RefusesHeadersThatWouldSplitTheRequestBeforeSendingAnything) {
  Listener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  const std::vector<HttpRequest> bad = {
      {.method = "POST", .url = url, .headers = {{"X-Key", "secret\r\nX-Injected: 1"}}},
      {.method = "POST", .url = url, .headers = {{"X-Key", "line\nfeed"}}},
      {.method = "POST", .url = url, .headers = {{"X-Key", corvella::Secret(std::string_view("nul\0byte", 8))}}},
      {.method = "POST", .url = url, .headers = {{"Bad Name", "v"}}},
      {.method = "POST", .url = url, .content_type = "text/plain\r\nX-Injected: 1"},
      {.method = "GET\r\nX", .url = url},
  };
  for (const auto& request : bad) {
    auto response = make_client().send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().find("secret"), std::string::npos) << "header values never appear in errors";
  }
  EXPECT_FALSE(listener.touched());
}

TEST(EgressClient, FollowsRedirectsAndAdjustsTheMethodLikeBrowsers) {
  LoopbackServer server;
  std::vector<std::string> trail;
  std::mutex mutex;
  auto record = [&](const httplib::Request& req) {
    std::lock_guard lock(mutex);
    trail.push_back(req.method + " " + req.path + " " + req.body);
  };
  server.routes().Post("/303", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_redirect("/end", 303);
  });
  server.routes().Post("/307", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_redirect("/end", 307);
  });
  server.routes().Post("/301", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_redirect(server.url("/end"), 301);
  });
  auto end = [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("at the end", "text/plain");
  };
  server.routes().Get("/end", end);
  server.routes().Post("/end", end);
  server.start();

  for (const char* start : {"/303", "/307", "/301"}) {
    auto response = make_client().send(
        {.method = "POST", .url = server.url(start), .body = "payload", .content_type = "text/plain"});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "at the end");
  }
  EXPECT_EQ(trail, (std::vector<std::string>{"POST /303 payload", "GET /end ", "POST /307 payload", "POST /end payload",
                                             "POST /301 payload", "GET /end "}));
}

TEST(EgressClient, TheSixthRedirectResponseIsTheResult) {
  LoopbackServer server;
  std::atomic<int> requests{0};
  server.routes().Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    const int n = std::stoi(req.matches[1]);
    res.set_redirect("/hop/" + std::to_string(n + 1), 302);
    res.set_content("redirect number " + std::to_string(n), "text/plain");
  });
  server.start();

  auto response = make_client().send({.url = server.url("/hop/1")});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->body, "redirect number 6");
  ASSERT_NE(response->header("Location"), nullptr);
  EXPECT_EQ(*response->header("Location"), "/hop/7");
  EXPECT_EQ(requests.load(), 6);
}

TEST(EgressClient, ARefusedRedirectHopFailsWithoutContactingIt) {
  Listener untouched;
  LoopbackServer server;
  const std::string blocked_by_user = "http://127.0.0.1:" + std::to_string(untouched.port()) + "/";
  server.routes().Get("/to-user-blocked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(blocked_by_user, 307);
    res.set_content("secret redirect body", "text/plain");
  });
  server.routes().Get("/to-smtp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:25/", 302);
  });
  server.routes().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/file", 302);
  });
  server.routes().Get("/chain",
                      [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to-smtp", 302); });
  server.start();

  struct Case {
    std::string path, error;
  };
  const std::vector<Case> cases = {
      {"/to-user-blocked",
       "Blocked by Zeri Durevava on redirect: Port " + std::to_string(untouched.port()) + " is user-blocked"},
      {"/to-smtp", "Blocked by Zeri Durevava on redirect: Port 25 is standard blocked"},
      {"/chain", "Blocked by Zeri Durevava on redirect: Port 25 is standard blocked"},
      {"/to-ftp", "Blocked by Zeri Durevava on redirect: Scheme 'ftp' is not permitted for agent traffic"},
  };
  for (const auto& c : cases) {
    // A short limit: a hop that was wrongly followed fails here in seconds, not minutes.
    auto response = make_client({untouched.port()}, HttpLimits{.total = 5s}).send({.url = server.url(c.path)});
    ASSERT_FALSE(response.ok()) << c.path;
    EXPECT_EQ(response.error(), c.error);
  }
  EXPECT_FALSE(untouched.touched());
}

TEST(EgressClient, CredentialsStayWithTheirOrigin) {
  LoopbackServer other;
  httplib::Headers seen_elsewhere;
  other.routes().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    seen_elsewhere = req.headers;
    res.set_content("ok", "text/plain");
  });
  other.start();
  LoopbackServer server;
  httplib::Headers seen_here;
  server.routes().Get("/away",
                      [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/"), 302); });
  server.routes().Get("/stay",
                      [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/here", 302); });
  server.routes().Get("/here", [&](const httplib::Request& req, httplib::Response& res) {
    seen_here = req.headers;
    res.set_content("ok", "text/plain");
  });
  server.start();

  const std::vector<corvella::HttpHeader> headers = {
      {"Authorization", "Bearer k"}, {"x-api-key", "k", true}, {"X-Trace", "t"}};
  ASSERT_TRUE(make_client().send({.url = server.url("/stay"), .headers = headers}).ok());
  EXPECT_EQ(seen_here.count("Authorization"), 1u);
  EXPECT_EQ(seen_here.count("x-api-key"), 1u);
  ASSERT_TRUE(make_client().send({.url = server.url("/away"), .headers = headers}).ok());
  EXPECT_EQ(seen_elsewhere.count("Authorization"), 0u);
  EXPECT_EQ(seen_elsewhere.count("x-api-key"), 0u);
  EXPECT_EQ(seen_elsewhere.count("X-Trace"), 1u);
}

TEST(EgressClient, EndsEveryRequestAtItsTimeLimit) {
  Gate release;
  LoopbackServer server;
  server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    release.wait();
    res.set_content("late", "text/plain");
  });
  // Headers and part of a body, then nothing, on a connection that stays open.
  server.routes().Get("/never-ends", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
      sink.write("{\"partial\":", 11);
      release.wait();
      return false;
    });
  });
  server.start();
  corvella::test::OpenOnExit opener{release};

  for (const char* path : {"/slow", "/never-ends"}) {
    auto response = make_client({}, {.total = 300ms}).send({.url = server.url(path)});
    ASSERT_FALSE(response.ok()) << path;
    EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
  }
}

TEST(EgressClient, RefusesBodiesBeyondItsLimit) {
  LoopbackServer server;
  const std::string chunk(1 << 20, 'x');
  server.routes().Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100u * chunk.size(), "text/plain",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               sink.write(chunk.data(), chunk.size());
                               (void)offset;
                               return true;
                             });
  });
  server.routes().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(15 * chunk.size(), 'y'), "text/plain");
  });
  server.routes().Post("/upload", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.body.size()), "text/plain");
  });
  server.start();

  auto huge = make_client().send({.url = server.url("/huge")});
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "the response body is larger than 16 MiB");

  auto big = make_client().send({.url = server.url("/big")});
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(big->body.size(), 15 * chunk.size());

  auto upload =
      make_client().send({.method = "POST", .url = server.url("/upload"), .body = std::string(10 << 20, 'p')});
  ASSERT_TRUE(upload.ok()) << upload.error();
  EXPECT_EQ(upload->body, std::to_string(10 << 20));
}

TEST(EgressClient, ReadsOnlyThePartOfTheBodyItAskedFor) {
  Gate release;
  LoopbackServer server;
  const std::string chunk(1 << 20, 'x');
  // 1 GiB announced and sent for as long as anyone reads.
  auto endless = [&](httplib::Response& res) {
    res.set_content_provider(
        std::size_t{1} << 30, "text/plain",
        [&](std::size_t, std::size_t, httplib::DataSink& sink) { return sink.write(chunk.data(), chunk.size()); });
  };
  server.routes().Get(R"(/endless/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    endless(res);
  });
  server.routes().Get(R"(/sized/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'b'), "text/plain");
  });
  // The status and headers, then a body that does not come.
  server.routes().Get("/stalls", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [&](std::size_t, std::size_t, httplib::DataSink&) {
      release.wait();
      return false;
    });
  });
  server.routes().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/sized/10");
    endless(res);
  });
  server.routes().Get("/moved-to-smtp", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "http://127.0.0.1:25/");
    endless(res);
  });
  server.start();
  corvella::test::OpenOnExit opener{release};

  struct Case {
    const char* path;
    std::size_t up_to;
    long status;
    std::size_t body;
    bool cut;
  };
  const Case cases[] = {
      {"/sized/0", 0, 200, 0, false},
      {"/endless/200", 0, 200, 0, false},
      {"/endless/404", 0, 404, 0, false},
      {"/stalls", 0, 200, 0, false},
      {"/sized/4095", 4096, 200, 4095, false},
      {"/sized/4096", 4096, 200, 4096, false},
      {"/sized/4097", 4096, 200, 4096, true},
      {"/endless/200", 4096, 200, 4096, true},
      {"/endless/500", 1, 500, 1, true},
      {"/moved", 4096, 200, 10, false},
      {"/moved", 0, 200, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " up to " + std::to_string(c.up_to));
    // Any wait for the rest of a body would run into this limit.
    auto client = make_client({}, {.total = 5s});
    const auto started = std::chrono::steady_clock::now();
    auto response = client.send({.url = server.url(c.path), .read_body_up_to = c.up_to});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body.size(), c.body);
    EXPECT_EQ(response->body, std::string(response->body.size(), c.path[1] == 'e' ? 'x' : 'b'));
    EXPECT_EQ(response->body_cut, c.cut);
  }
  // A hop found on a transfer left early is judged like any other.
  for (std::size_t up_to : {0, 4096}) {
    auto response = make_client().send({.url = server.url("/moved-to-smtp"), .read_body_up_to = up_to});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "Blocked by Zeri Durevava on redirect: Port 25 is standard blocked");
  }
}

TEST(EgressClient, ReportsUnreachableAndUnusableAddresses) {
  const auto port = corvella::test::closed_port();
  auto refused = make_client().send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().empty());

  for (const std::string& url :
       std::vector<std::string>{"not a url", "http://[fe80::1%25eth0]/", std::string("http://127.0.0.1:1/\0x", 20)}) {
    auto response = make_client().send({.url = url});
    ASSERT_FALSE(response.ok()) << url;
    EXPECT_EQ(response.error().rfind("Unparseable URL: ", 0), 0u) << response.error();
  }
}

// Sets environment variables for one test and puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// An IPv4 address of this machine outside the loopback, or "" when it has none.
std::string outside_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// The user's proxy settings hold for every address but the loopback: an address in
// NO_PROXY goes direct, another goes through http_proxy, the loopback never does.
TEST(EgressClient, FollowsTheUsersProxySettingsAndKeepsTheLoopbackDirect) {
  const std::string outside = outside_address();
  if (outside.empty()) GTEST_SKIP() << "this machine has no address outside the loopback";
  httplib::Server direct;
  direct.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  const int port = direct.bind_to_any_port(outside);
  ASSERT_GT(port, 0);
  std::thread serving([&] { direct.listen_after_bind(); });
  while (!direct.is_running()) std::this_thread::sleep_for(1ms);
  const std::string target = "http://" + outside + ":" + std::to_string(port) + "/";

  LoopbackServer local;
  local.routes().Get("/",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("local", "text/plain"); });
  local.start();

  Listener proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(corvella::test::closed_port());
  const HttpLimits short_limit{.total = 1s};
  struct Case {
    const char* what;
    std::string http_proxy;
    const char* no_proxy;
    std::string url;
    const char* body;  // null: the request must have gone to the proxy
  };
  const std::vector<Case> cases = {
      {"an address in NO_PROXY goes direct", dead_proxy, outside.c_str(), target, "direct"},
      {"another address goes through the proxy", proxy_url, nullptr, target, nullptr},
      {"the loopback never uses the proxy", dead_proxy, nullptr, local.url("/"), "local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env{
        {"http_proxy", c.http_proxy.c_str()}, {"HTTP_PROXY", nullptr}, {"NO_PROXY", c.no_proxy}, {"no_proxy", nullptr}};
    auto response = make_client({}, short_limit).send({.url = c.url});
    if (c.body) {
      ASSERT_TRUE(response.ok()) << response.error();
      EXPECT_EQ(response->body, c.body);
    } else {
      EXPECT_FALSE(response.ok());
      EXPECT_TRUE(proxy.touched());
    }
  }
  direct.stop();
  serving.join();
}

}  // namespace
