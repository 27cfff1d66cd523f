// client_with_egress_policy over real loopback HTTP: the request as a server sees it and
// the redirect rule.
#include "http_client_fixture.h"

namespace {

using namespace http_client_test;

TEST(EgressClient, SendsTheRequestAsGivenAndReadsTheAnswer) {
  LoopbackServer server;
  httplib::Request seen;
  server.routes().Put("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    // A copy, because the request belongs to the server and the checks below run after the handler
    // has returned. The answer is sent only after this assignment, so the copy is complete once
    // the client has its response.
    seen = req;
    res.status = 201;
    res.set_header("X-Answer", "42");
    res.set_content("done", "text/plain");
  });
  server.start();

  auto client = make_client();
  // The explicit length 7 keeps the NUL and what follows it; without it the string would end at
  // "bin". With the two bytes of the UTF-8 letter the body is 9 bytes long.
  const std::string body = std::string("bin\0ary", 7) + "\xc3\xa9";
  auto response = client.send({.method = "PUT",
                               .url = server.url("/echo?q=1"),
                               .headers = {{"X-Agent-Signature", "abc"}},
                               .body = body,
                               .content_type = "application/octet-stream"});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "done");
  // The lookup uses another case than the server sent, as header names ignore case. It gives a
  // pointer, so the test must stop here on null before the next line reads through it.
  ASSERT_NE(response->header("x-answer"), nullptr);
  EXPECT_EQ(*response->header("x-answer"), "42");

  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.path, "/echo");
  EXPECT_EQ(seen.get_param_value("q"), "1");
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(seen.get_header_value("X-Agent-Signature"), "abc");
  // An Expect header would ask the server for an interim 100 response before the body is sent.
  EXPECT_FALSE(seen.has_header("Expect"));
}

TEST(EgressClient, RefusesHeadersThatWouldSplitTheRequestBeforeSendingAnything) {
  Listener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  // Each request is malformed in one place: CR LF, a lone LF or a NUL in a header value, a space
  // in a header name, or CR LF in the content type or the method. The NUL case passes its length
  // of 8, since the text would otherwise stop at "nul".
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
    // The first request carries this word in its header value, so an error that quoted the value
    // would be caught here.
    EXPECT_EQ(response.error().find("secret"), std::string::npos) << "header values never appear in errors";
  }
  // One check after the loop covers all the requests, because a connection nobody accepts stays
  // pending on the listening socket.
  EXPECT_FALSE(listener.touched());
}

TEST(EgressClient, FollowsRedirectsAndAdjustsTheMethodLikeBrowsers) {
  LoopbackServer server;
  std::vector<std::string> trail;
  std::mutex mutex;
  auto record = [&](const httplib::Request& req) {
    // Handlers run on the server's threads, not on the test's.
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
    // An absolute target, where the two routes above give only a path; the client has to resolve
    // both forms.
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
  // Each start leaves two entries, in the order of the loop. 303 and 301 turn the POST into a GET
  // without a body, which leaves the trailing space in "GET /end ", while 307 repeats the method
  // and the payload.
  EXPECT_EQ(trail, (std::vector<std::string>{"POST /303 payload", "GET /end ", "POST /307 payload", "POST /end payload",
                                             "POST /301 payload", "GET /end "}));
}

TEST(EgressClient, TheSixthRedirectResponseIsTheResult) {
  LoopbackServer server;
  std::atomic<int> requests{0};
  // Every hop points to the next, so the chain has no end and only the client's own count can stop
  // it. The body carries the hop's number to show which response came back.
  server.routes().Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    const int n = std::stoi(req.matches[1]);
    res.set_redirect("/hop/" + std::to_string(n + 1), 302);
    res.set_content("redirect number " + std::to_string(n), "text/plain");
  });
  server.start();

  auto response = make_client().send({.url = server.url("/hop/1")});
  ASSERT_TRUE(response.ok()) << response.error();
  // Five redirects are followed, from /hop/1 to /hop/6. The sixth redirect response is handed over
  // as a success with its own status, body and Location, and /hop/7 is never requested, so the
  // counter stays at 6.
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
    // The body is there to show that nothing of it ends up in the error, which is compared as a
    // whole below.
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
  // /chain reaches the blocked port through a permitted hop to /to-smtp, so the check must run on
  // each hop and not just on the first.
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
  // Declared after the other server, so it is stopped first; its /away handler refers to that one.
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

}  // namespace
