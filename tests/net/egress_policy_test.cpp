// check_url: the five refusals in their order, and addresses of every shape.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "egress_policy.h"
#include "url.h"

namespace {

using corvella::check_url;

struct Case {
  std::string url;
  std::vector<std::uint16_t> custom;
  std::optional<std::string> reason;  // none: accepted
};

TEST(CheckUrl, DecidesByTheFirstRuleThatApplies) {
  const std::vector<Case> cases = {
      {"https://api.example.com/v1", {}, std::nullopt},
      {"https://api.example.com:443/v1", {}, std::nullopt},
      {"https://api.example.com:80/v1", {}, std::nullopt},
      {"HTTP://LOCALHOST:8080/x", {}, std::nullopt},
      {"http://10.0.0.1:11434/api/chat", {}, std::nullopt},
      {"http://[::1]:1234/", {}, std::nullopt},
      {"http://localhost:0/", {}, std::nullopt},
      {"http://localhost:65535/", {}, std::nullopt},
      {"ftp://example.com/", {}, "Scheme 'ftp' is not permitted for agent traffic"},
      {"FiLe:///etc/passwd", {}, "Scheme 'file' is not permitted for agent traffic"},
      {"mailto:a@example.com", {}, "Scheme 'mailto' is not permitted for agent traffic"},
      {"ssh://host:22/", {}, "Scheme 'ssh' is not permitted for agent traffic"},
      {"localhost:8080", {}, "Scheme 'localhost' is not permitted for agent traffic"},  // a valid URL
      {"http://example.com:22/", {22}, "Port 22 is standard blocked"},
      {"http://example.com:25", {}, "Port 25 is standard blocked"},
      {"https://example.com:6697/", {}, "Port 6697 is standard blocked"},
      {"http://example.com:4444/", {4444}, "Port 4444 is high-risk"},
      {"http://localhost:8888/", {}, "Port 8888 is high-risk"},
      {"https://example.com/", {443}, "Port 443 is user-blocked"},
      {"http://example.com/", {8080, 80}, "Port 80 is user-blocked"},
      {"http://example.com:0080/", {80}, "Port 80 is user-blocked"},  // leading zeros, still the default
      {"http://example.com:8080/", {80, 80, 443}, std::nullopt},
      {"https://user:pass@example.com:25@evil.com:8080/", {}, std::nullopt},  // the last '@' starts the host
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(check_url(c.url, c.custom), c.reason);
  }
}

TEST(CheckUrl, RefusesTextThatIsNotAnAbsoluteAddressAsUnparseable) {
  const std::vector<std::string> inputs = {
      "",
      "   ",
      "/relative/path",
      "localhost",
      "http://",
      "http://:80/",
      "http://user@/",
      "http://exa mple.com/",
      "http://example.com:80a/",
      "http://example.com:65536/",
      "http://example.com:99999999999999999999999/",
      "http://[fe80::1%25eth0]/",  // zone ids are not part of the URL Standard
      "http://[fe80::1%eth0]:8080/",
      "http://[::1/",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "http://0x100000000/",
      "http://ex%00ample.com/",
      "http://%zz.example/",  // decodes to itself, '%' is a forbidden domain code point
      "http://exa%2Fmple.com/",
      "http://xn--a.example/",
      std::string("http://exa\xff"
                  "mple.com/"),
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    const auto reason = check_url(input, {});
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->rfind("Unparseable URL: ", 0), 0u) << *reason;
    EXPECT_GT(reason->size(), std::string("Unparseable URL: ").size());
  }
}

TEST(CheckUrl, ReadsHostsAndPortsTheWayBrowsersDo) {
  struct Parse {
    std::string input, scheme, host;
    std::optional<std::uint16_t> port;
  };
  const std::vector<Parse> parses = {
      {"  \t http://Ex\nample.COM:8080/p?q#f \x01", "http", "example.com", 8080},
      {"http://0x7f.1/", "http", "127.0.0.1", std::nullopt},
      {"http://2130706433:443/", "http", "127.0.0.1", 443},
      {"https://0177.0.0.01:443/", "https", "127.0.0.1", std::nullopt},
      {"http://%6C%6F%63%61%6C%68%6F%73%74:11434/", "http", "localhost", 11434},
      {"http://[0:0:0:0:0:ffff:127.0.0.1]:1234/", "http", "[::ffff:7f00:1]", 1234},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https", "xn--bcher-kva.example", std::nullopt},
      {"http:\\\\example.com\\:25", "http", "example.com", std::nullopt},  // '\' ends the host of special URLs
      {"http:example.com:25/", "http", "example.com", 25},
      {"http://a:b@c:d@example.com:99/", "http", "example.com", 99},
  };
  for (const auto& p : parses) {
    SCOPED_TRACE(p.input);
    const auto parsed = corvella::parse_url(p.input);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->scheme, p.scheme);
    EXPECT_EQ(parsed->host.value_or(""), p.host);
    EXPECT_EQ(parsed->port, p.port);
  }
}

// Non-ASCII hosts are read as UTF-8 by the Encoding Standard's rule: each maximal
// ill-formed part is one U+FFFD, which an opaque host (of a scheme other than the
// special ones) keeps percent-encoded and a domain refuses.
TEST(CheckUrl, ReadsTheBytesOfNonAsciiHostsAsUtf8) {
  struct Host {
    std::string input;
    std::optional<std::string> host;  // none: unparseable
  };
  const std::vector<Host> hosts = {
      {"sc://a\xC3\xA9\x01\x7F"
       "b/",
       "a%C3%A9%01%7Fb"},
      {"sc://\xF0\x9F\x98\x80/", "%F0%9F%98%80"},
      {"sc://a\xFF"
       "b/",
       "a%EF%BF%BDb"},
      {"sc://a\xE2\x82"
       "b/",
       "a%EF%BF%BDb"},                                                     // one part, one replacement
      {"sc://\xC0\xAF/", "%EF%BF%BD%EF%BF%BD"},                            // overlong
      {"sc://\xED\xA0\x80/", "%EF%BF%BD%EF%BF%BD%EF%BF%BD"},               // a surrogate
      {"sc://\xF4\x90\x80\x80/", "%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // above U+10FFFF
      {"sc://\xF0\x9F\x98/", "%EF%BF%BD"},
      {"http://\xF0\x9F\x98\x80.example/", "xn--e28h.example"},  // above U+FFFF: a surrogate pair for ICU
      {"http://%F0%9F%98%80.example/", "xn--e28h.example"},
      {"http://a\xFF"
       "b.example/",
       std::nullopt},
      {"http://a%ED%A0%80b.example/", std::nullopt},
  };
  for (const auto& h : hosts) {
    SCOPED_TRACE(testing::PrintToString(h.input));
    const auto parsed = corvella::parse_url(h.input);
    ASSERT_EQ(parsed.ok(), h.host.has_value()) << (parsed ? parsed->host.value_or("") : parsed.error());
    if (parsed) {
      EXPECT_EQ(parsed->host, h.host);
    }
  }
}

TEST(CheckUrl, HandlesHugeAndHostileInputs) {
  const std::string ten_mb(10 * 1024 * 1024, 'a');
  EXPECT_EQ(check_url("http://" + ten_mb + ":25/", {}), "Port 25 is standard blocked");
  EXPECT_EQ(check_url("http://" + ten_mb + "/", {}), std::nullopt);
  EXPECT_EQ(check_url("http://example.com/" + ten_mb, {}), std::nullopt);
  EXPECT_EQ(check_url("http://example.com:" + std::string(1 << 20, '0') + "25/", {}), "Port 25 is standard blocked");
  EXPECT_EQ(check_url("http://[" + std::string(1 << 20, ':') + "]/", {})->rfind("Unparseable URL: ", 0), 0u);

  std::string every_byte = "http://";
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  EXPECT_EQ(check_url(every_byte, {})->rfind("Unparseable URL: ", 0), 0u);

  std::string controls = "http://example.com:8080/";
  for (int b = 0; b < 0x20; ++b) controls.push_back(static_cast<char>(b));
  EXPECT_EQ(check_url(controls, {}), std::nullopt);
}

}  // namespace
