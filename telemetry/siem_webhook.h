// The SIEM webhook: one audit event POSTed to the collector the user configured.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "expected.h"
#include "http_client.h"
#include "key_reader.h"
#include "telemetry_event.h"

namespace corvella {

// Body {"event":{…},"source":"corvella"}, members sorted. The vault's `siem_webhook`
// value, when it is not blank, goes out as the Authorization header unchanged.
// `limits` exists for tests; the product uses 10 seconds.
Expected<Done> post_siem_event(const std::string& url, const TelemetryEvent& event, KeyReader& keys,
                               HttpLimits limits = HttpLimits{std::chrono::seconds(10)});

}  // namespace corvella
