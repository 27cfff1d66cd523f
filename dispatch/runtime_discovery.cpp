/*
 * Asks model servers on localhost for their model listing over HTTP. A probe looks up one runtime
 * by id and turns each thing that goes wrong into a failure text; a scan walks the whole table and
 * turns an unanswered or refused request into an offline row. Both build their client with the
 * same egress policy call and read names with read_model_names.
 */
#include "runtime_discovery.h"

#include "egress_policy.h"
#include "model_list.h"

namespace corvella {

namespace {

// Row order matters: a scan pairs row i with ports[i], and a probe looks only at the leading rows.
// The scan takes its default ports from kDefaultScanPorts, which repeats the ports here, so change
// both together.
constexpr std::array<LocalRuntime, 4> kRuntimes{{
    {"ollama", "Ollama", 11434, "api/tags"},
    {"lmstudio", "LM Studio", 1234, "v1/models"},
    {"vllm", "vLLM", 8000, "v1/models"},
    {"tgwui", "Text Gen WebUI", 7860, "v1/models"},
}};

// Text Gen WebUI is known to the scan only.
constexpr std::size_t kProbedRuntimes = 3;

std::string listing_address(std::uint16_t port, std::string_view path) {
  return "http://localhost:" + std::to_string(port) + "/" + std::string(path);
}

bool success(long status) { return status >= 200 && status <= 299; }

HttpRequest listing_request(std::string address) {
  HttpRequest request;  // GET, no body
  request.url = std::move(address);
  return request;
}

}  // namespace

std::span<const LocalRuntime> local_runtimes() { return kRuntimes; }

nlohmann::ordered_json to_json(const ProbeResult& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["label"] = r.label;
  j["port"] = r.port;
  j["online"] = r.online;
  j["models"] = r.models;
  return j;
}

Expected<ProbeResult> probe_local_port(std::uint16_t port, const std::string& id, HttpLimits limits) {
  auto client = client_with_egress_policy({}, limits);
  if (!client) return Failure{client.error()};

  const LocalRuntime* runtime = nullptr;
  for (const auto& r : local_runtimes().first(kProbedRuntimes)) {
    if (r.id == id) runtime = &r;
  }
  if (!runtime) return Failure{"Unknown local runtime: " + id};

  const std::string address = listing_address(port, runtime->listing_path);
  if (auto reason = check_url(address, {})) return Failure{std::string(kBlockedPrefix) + *reason};

  auto response = client->send(listing_request(address));
  const std::string port_text = std::to_string(port);
  if (!response) return Failure{"Nothing answered on port " + port_text + ": " + response.error()};
  if (!success(response->status)) {
    return Failure{"Port " + port_text + " answered " + std::to_string(response->status) +
                   " \u2014 is that the right port?"};
  }
  auto models = read_model_names(response->body);
  // The list is also empty when the body is not JSON or has neither known list, so a different
  // server that answers 2xx ends here too.
  if (models.empty()) {
    return Failure{std::string(runtime->label) + " is on port " + port_text + " but has no models loaded."};
  }
  return ProbeResult{
      .id = id, .label = std::string(runtime->label), .port = port, .online = true, .models = std::move(models)};
}

Expected<std::vector<ProbeResult>> scan_local_ports(const ScanPorts& ports, HttpLimits limits) {
  auto client = client_with_egress_policy({}, limits);
  if (!client) return Failure{client.error()};

  std::vector<ProbeResult> results;
  for (std::size_t i = 0; i < kRuntimes.size(); ++i) {
    const LocalRuntime& runtime = kRuntimes[i];
    ProbeResult result{.id = std::string(runtime.id),
                       .label = std::string(runtime.label),
                       .port = ports[i],
                       .online = false,
                       .models = {}};
    auto response = client->send(listing_request(listing_address(ports[i], runtime.listing_path)));
    // Unlike a probe, a scan counts a runtime with an empty model list as online; any 2xx status
    // is enough.
    if (response && success(response->status)) {
      result.online = true;
      result.models = read_model_names(response->body);
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace corvella
