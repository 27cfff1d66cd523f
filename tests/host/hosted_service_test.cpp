// The hosted service's settings: which values configure it, and index.html as served.
#include <gtest/gtest.h>

#include <string>

#include "hosted_service.h"

namespace {

using corvella::hosted_service;
using corvella::with_hosted_service;

TEST(HostedService, TakesOnlyCleanHttpsUrlsOrLoopbackHttpWithAKey) {
  struct Case {
    const char* url;
    const char* key;
    // Holds scheme, host and any port that is not the default, which is the part that goes into
    // the page's policy.
    const char* origin;  // null: not configured
  };
  const Case cases[] = {
      {"https://abc.supabase.co", "pk", "https://abc.supabase.co"},
      {"https://abc.supabase.co/", "pk", "https://abc.supabase.co"},
      {"https://ABC.Supabase.co:443/rest", "pk", "https://abc.supabase.co"},
      {"http://127.0.0.1:54321/", "pk", "http://127.0.0.1:54321"},
      {"http://[::1]:8000", "pk", "http://[::1]:8000"},
      {"http://localhost:54321", "pk", "http://localhost:54321"},
      {"http://LocalHost:54321", "pk", "http://localhost:54321"},
      {"http://127.9.8.7:1", "pk", "http://127.9.8.7:1"},
      {"http://127.1:1", "pk", "http://127.0.0.1:1"},
      // Plain http anywhere else would carry passwords and tokens in clear text.
      {"http://abc.supabase.co", "pk", nullptr},
      {"http://10.0.0.1:54321", "pk", nullptr},
      {"http://128.0.0.1", "pk", nullptr},
      {"http://127.0.0.1.example.com", "pk", nullptr},
      {"http://localhost.example.com", "pk", nullptr},
      {"http://[::2]:8000", "pk", nullptr},
      {"https://xn--bcher-kva.example/", "pk", "https://xn--bcher-kva.example"},
      {"https://abc.supabase.co", "", nullptr},
      {"", "pk", nullptr},
      {"ftp://abc.supabase.co", "pk", nullptr},
      {"javascript:alert(1)", "pk", nullptr},
      {"https://abc.supabase.co 'unsafe-eval'", "pk", nullptr},
      {"https://abc.supabase.co/\"><script>", "pk", nullptr},
      {"https://abc.supabase.co;script-src *", "pk", nullptr},
      {"https://a'b.supabase.co", "pk", nullptr},
      {"https://", "pk", nullptr},
      {"abc.supabase.co", "pk", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto service = hosted_service(c.url, c.key);
    if (!c.origin) {
      EXPECT_FALSE(service.has_value());
      // A refused row has no service to look into, so the checks below, which dereference it, must
      // be skipped.
      continue;
    }
    ASSERT_TRUE(service.has_value());
    EXPECT_EQ(service->origin, c.origin);
    // The URL is kept exactly as given, path and capitals included. Only `origin` is normalised.
    EXPECT_EQ(service->url, c.url);
  }
}

// A small page with a policy whose connect-src sits between two other directives, so a test can
// tell whether an origin lands inside the right one.
constexpr const char* kPage =
    "<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; connect-src 'self' "
    "http://localhost:1234; object-src 'none'\" />\n  </head><body></body></html>";

TEST(HostedService, AddsTheOriginAndTwoEscapedMetaTags) {
  // The key holds each of the five characters that need escaping in HTML, and the URL has a path
  // and an ampersand, so policy and tag need different forms of it.
  const auto service = hosted_service("http://127.0.0.1:9/path?a=1&b=2", "k\"<&>'");
  const std::string page = with_hosted_service(kPage, service);
  // The origin is appended to the existing connect-src sources, before the semicolon, and without
  // /path?a=1&b=2.
  EXPECT_NE(page.find("connect-src 'self' http://localhost:1234 http://127.0.0.1:9; object-src 'none'"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<meta name=\"corvella-supabase-url\" content=\"http://127.0.0.1:9/path?a=1&amp;b=2\" />"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<meta name=\"corvella-supabase-key\" content=\"k&quot;&lt;&amp;&gt;&#39;\" />"),
            std::string::npos)
      << page;
  // The tags have to be inside the head. If the key tag were absent, find would return npos, the
  // largest value, and this would fail too.
  EXPECT_LT(page.find("corvella-supabase-key"), page.find("</head>"));
}

// Three ways to get the page back byte for byte: no service, a policy without connect-src, and no
// policy at all.
TEST(HostedService, LeavesThePageAsItIsWithoutAServiceOrAPolicy) {
  EXPECT_EQ(with_hosted_service(kPage, std::nullopt), kPage);
  const std::string no_connect =
      "<head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\" /></head>";
  EXPECT_EQ(with_hosted_service(no_connect, hosted_service("https://a.example", "k")), no_connect);
  // The directive's name appears here only in body text, so a plain search for connect-src across
  // the page would wrongly change it.
  const std::string no_policy = "<head></head><p>connect-src x</p>";
  EXPECT_EQ(with_hosted_service(no_policy, hosted_service("https://a.example", "k")), no_policy);
}

}  // namespace
