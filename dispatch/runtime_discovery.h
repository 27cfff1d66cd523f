// Finding model servers on this machine: `probe_local_port` asks one runtime on one
// port and insists on a usable model list; `scan_local_ports` sweeps the four known
// runtimes on their default ports and reports each as online or not. Both only read
// the runtime's model listing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"
#include "http_client.h"

namespace corvella {

struct LocalRuntime {
  std::string_view id;
  std::string_view label;
  std::uint16_t default_port;
  std::string_view listing_path;  // without the leading slash
};

// The fixed table, in order: ollama, lmstudio, vllm, tgwui. A probe knows the first
// three only.
std::span<const LocalRuntime> local_runtimes();

struct ProbeResult {
  std::string id;
  std::string label;
  std::uint16_t port = 0;
  bool online = false;
  std::vector<std::string> models;  // in the listing's order, duplicates kept
};

// {"id", "label", "port", "online", "models"} in that order.
nlohmann::ordered_json to_json(const ProbeResult& result);

inline constexpr std::chrono::milliseconds kProbeTimeLimit{1500};
inline constexpr std::chrono::milliseconds kScanTimeLimit{500};

// The runtime `id` (ollama, lmstudio or vllm) on loopback `port`, or the failure text
// the console shows. The address passes the egress policy first; a redirect hop that
// the policy refuses fails the probe as an unanswered port.
Expected<ProbeResult> probe_local_port(std::uint16_t port, const std::string& id,
                                       HttpLimits limits = {.total = kProbeTimeLimit});

// Ports asked by a scan, in table order.
using ScanPorts = std::array<std::uint16_t, 4>;
inline constexpr ScanPorts kDefaultScanPorts{11434, 1234, 8000, 7860};

// Four results in table order, one request after the other. The fixed addresses
// themselves are not judged by `check_url`, but the requests go through the shared
// client, which checks every redirect hop: a hop the policy refuses leaves the row
// offline. Fails only when no HTTP client can be made. `ports` exists for tests; the
// product always scans the default ports.
Expected<std::vector<ProbeResult>> scan_local_ports(const ScanPorts& ports = kDefaultScanPorts,
                                                    HttpLimits limits = {.total = kScanTimeLimit});

}  // namespace corvella
