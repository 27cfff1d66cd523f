/*
 * Judges a request address by scheme and port, returning the first reason to refuse it.
 */
#include "egress_policy.h"

#include <algorithm>

#include "url.h"

namespace corvella {

namespace {

template <class Ports>
bool contains(const Ports& ports, std::uint16_t port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

}  // namespace

std::optional<std::string> check_url(std::string_view url, std::span<const std::uint16_t> custom_ports) {
  auto parsed = parse_url(url);
  if (!parsed) return "Unparseable URL: " + parsed.error();

  const std::string& scheme = parsed->scheme;
  if (scheme != "http" && scheme != "https") return "Scheme '" + scheme + "' is not permitted for agent traffic";

  // A URL without a port is judged by its scheme's default, so blocking 443 as a custom port also
  // refuses plain https addresses.
  const std::uint16_t port = parsed->port.value_or(scheme == "http" ? 80 : 443);
  // The built-in lists come first: port 22 reads as standard blocked even when the user lists it
  // too.
  if (contains(kDefaultBlockedPorts, port)) return "Port " + std::to_string(port) + " is standard blocked";
  if (contains(kHighRiskPorts, port)) return "Port " + std::to_string(port) + " is high-risk";
  if (contains(custom_ports, port)) return "Port " + std::to_string(port) + " is user-blocked";
  return std::nullopt;
}

}  // namespace corvella
