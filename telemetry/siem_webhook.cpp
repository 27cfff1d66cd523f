/*
 * Posts one telemetry event as JSON to a collector and turns a refused address, an unusable
 * credential, a transport error or a bad status into a failure text.
 */
#include "siem_webhook.h"

#include <nlohmann/json.hpp>

#include "egress_policy.h"
#include "json_text.h"
#include "white_space.h"

namespace corvella {

Expected<Done> post_siem_event(const std::string& url, const TelemetryEvent& event, KeyReader& keys,
                               HttpLimits limits) {
  // A returned reason means refusal; checking first means a refused address ends the call before
  // the vault is read.
  if (auto reason = check_url(url, {})) return Failure{std::string(kBlockedPrefix) + *reason};

  auto client = client_with_egress_policy({}, limits);
  if (!client) return Failure{client.error()};

  nlohmann::json body = nlohmann::json::object();
  // `metadata` is present only when the event holds a non-null value.
  body["event"] = to_sorted_json(event);
  body["source"] = "corvella";

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.content_type = "application/json";
  request.body = compact_json(body);
  request.read_body_up_to = 0;  // the status says all; a collector's long answer is not waited for

  // No stored value, or a vault that cannot be read, means no header.
  auto authorization = keys.read_key("siem_webhook");
  if (authorization && !is_blank(authorization->view())) {
    // The failure text names the header but leaves out its value, keeping the credential out of
    // messages.
    if (!header_can_carry(authorization->view()))
      return Failure{
          "SIEM POST failed: the value of request header Authorization contains a character that a "
          "header cannot carry"};
    request.headers.push_back({"Authorization", std::move(authorization.value()), true});
  }

  auto response = client->send(request);
  if (!response) return Failure{"SIEM POST failed: " + response.error()};
  // A 204 succeeds, while a 302 or 500 arriving here fails with its number.
  if (response->status < 200 || response->status > 299)
    return Failure{"SIEM endpoint returned " + std::to_string(response->status)};
  return Done{};
}

}  // namespace corvella
