// client_with_egress_policy on addresses it cannot use, and the user's proxy settings.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include "http_client_fixture.h"

namespace {

using namespace http_client_test;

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
