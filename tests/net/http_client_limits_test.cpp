// client_with_egress_policy over real loopback HTTP: the time limit and the body limit.
#include "http_client_fixture.h"

namespace {

using namespace http_client_test;

// Neither handler can finish before the gate opens at the end of the test, so only the client's
// own 300 ms limit can end these requests. /slow tests the wait for the headers, /never-ends the
// wait for the rest of a body that has already begun.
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
      // 11 is the exact length of this text; after it the provider blocks, so the body never
      // reaches an end the client could take for a complete answer.
      sink.write("{\"partial\":", 11);
      release.wait();
      return false;
    });
  });
  server.start();
  // Declared after the server, so it is destroyed first, also when an ASSERT returns early: the
  // gate opens, the blocked handlers return, and the server's destructor can then join its thread.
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
    // Announces 100 chunks of 1 MiB each, far more than the 16 MiB the client accepts.
    res.set_content_provider(100u * chunk.size(), "text/plain",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               sink.write(chunk.data(), chunk.size());
                               (void)offset;
                               return true;
                             });
  });
  server.routes().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    // 15 MiB stays just under the limit and must arrive whole.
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

  // The limit applies to the response, not to what is sent: 10 MiB go up, and the server answers
  // with the size it received, the text "10485760".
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
    // The provider returns what the write returns, so the transfer ends once the client has gone
    // away instead of running through the whole GiB.
    res.set_content_provider(
        std::size_t{1} << 30, "text/plain",
        [&](std::size_t, std::size_t, httplib::DataSink& sink) { return sink.write(chunk.data(), chunk.size()); });
  };
  server.routes().Get(R"(/endless/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    // The number in the path becomes the status, so the same endless body can come with a 200, a
    // 404 or a 500.
    res.status = std::stoi(req.matches[1]);
    endless(res);
  });
  server.routes().Get(R"(/sized/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'b'), "text/plain");
  });
  // The status and headers, then a body that does not come.
  server.routes().Get("/stalls", [&](const httplib::Request&, httplib::Response& res) {
    // Announces 100 bytes and sends none, so only a client that needs no body can finish in time.
    res.set_content_provider(100, "text/plain", [&](std::size_t, std::size_t, httplib::DataSink&) {
      release.wait();
      return false;
    });
  });
  server.routes().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    // The redirect has an endless body of its own, which the client must abandon to reach the 10
    // bytes at /sized/10.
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
  // The edge is at 4096: a body of 4095 or 4096 bytes arrives whole and is not cut, while 4097
  // gives 4096 bytes and sets the flag. Asking for 0 bytes leaves the flag false, even when the
  // server has more to send.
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
    // The second character of the path tells the filler: 'e' for /endless means 'x', while /sized
    // and /moved end in a body of 'b'. For an empty body both sides are empty.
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

}  // namespace
