// The URL parser against the URL Standard's own conformance cases (those without a
// base URL): every failure case must be unparseable, every parsed case must give
// the scheme, host and port the data says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "egress_policy.h"
#include "url.h"

namespace {

std::string conformance_file() {
  const char* dir = std::getenv("CORVELLA_SHARED_DIR");
  return std::string(dir && *dir ? dir : CORVELLA_SHARED_DIR) + "/conformance/url/urltestdata.json";
}

nlohmann::json load_cases() {
  std::ifstream in(conformance_file(), std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

TEST(UrlConformance, EveryCaseWithoutBaseGivesTheRightVerdict) {
  const nlohmann::json cases = load_cases();
  ASSERT_TRUE(cases.is_array()) << "cannot read " << conformance_file();

  int total = 0, right = 0;
  for (const auto& c : cases) {
    if (!c.is_object() || !c.contains("base") || !c["base"].is_null()) continue;
    ++total;
    const std::string input = c["input"].get<std::string>();
    SCOPED_TRACE("input: " + input);
    const auto parsed = corvella::parse_url(input);

    if (c.value("failure", false)) {
      EXPECT_FALSE(parsed.ok()) << "parsed as scheme " << (parsed ? parsed->scheme : "");
      // The egress check reports every such case as unparseable.
      const auto reason = corvella::check_url(input, {});
      ASSERT_TRUE(reason.has_value());
      EXPECT_EQ(reason->rfind("Unparseable URL: ", 0), 0u) << *reason;
      right += !parsed.ok() && reason->rfind("Unparseable URL: ", 0) == 0;
      continue;
    }

    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const std::string protocol = parsed->scheme + ":";
    const std::string port = parsed->port ? std::to_string(*parsed->port) : "";
    const std::string hostname = parsed->host.value_or("");
    EXPECT_EQ(protocol, c["protocol"].get<std::string>());
    EXPECT_EQ(port, c["port"].get<std::string>());
    EXPECT_EQ(hostname, c["hostname"].get<std::string>());
    right += protocol == c["protocol"] && port == c["port"] && hostname == c["hostname"];
  }
  std::printf("URL conformance: %d of %d cases without a base give the right verdict\n", right, total);
  EXPECT_GT(total, 500);
  EXPECT_EQ(right, total);
}

}  // namespace
