// libFuzzer target for the URL parser and the egress check: any bytes must give a
// parse or a description, never a crash, and the verdicts must hang together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "egress_policy.h"
#include "url.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_special_with_authority(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes, when present, also name a custom blocked port.
  std::vector<std::uint16_t> custom;
  if (size >= 2) custom.push_back(static_cast<std::uint16_t>(data[0] << 8 | data[1]));
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto parsed = corvella::parse_url(input);
  const auto reason = corvella::check_url(input, custom);

  if (!parsed) {
    require(!parsed.error().empty());
    require(reason && *reason == "Unparseable URL: " + parsed.error());
    return 0;
  }
  const auto& url = parsed.value();
  require(!url.scheme.empty());
  for (char c : url.scheme) require(!(c >= 'A' && c <= 'Z'));
  if (url.port) require(corvella::default_port(url.scheme) != *url.port);

  if (url.scheme != "http" && url.scheme != "https") {
    require(reason && starts_with(*reason, "Scheme '"));
    return 0;
  }
  require(url.host && !url.host->empty());
  if (reason) {
    require(starts_with(*reason, "Port ") &&
            (reason->ends_with(" is standard blocked") || reason->ends_with(" is high-risk") ||
             reason->ends_with(" is user-blocked")));
  }

  // A serialized host reads back as itself.
  if (is_special_with_authority(url.scheme)) {
    std::string again = url.scheme + "://" + *url.host;
    if (url.port) again += ":" + std::to_string(*url.port);
    again += "/";
    const auto reparsed = corvella::parse_url(again);
    require(reparsed.ok());
    require(reparsed->host == url.host && reparsed->port == url.port);
  }
  return 0;
}
