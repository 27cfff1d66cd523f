// Live streaming to W&B: one batch of console events becomes one trace call in the
// project "corvella-toolbar" of the account that owns the stored `wandb` key.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"
#include "http_client.h"
#include "key_reader.h"
#include "telemetry_event.h"

namespace corvella {

struct WandbSettings {
  std::string api_base_url = "https://api.wandb.ai";      // answers /api/v1/users/me
  std::string trace_base_url = "https://trace.wandb.ai";  // answers /call/start and /call/end

  // The defaults, each replaced by CORVELLA_WANDB_API_BASE_URL or
  // CORVELLA_WANDB_TRACE_BASE_URL when that is set and not empty. Read at each call.
  static WandbSettings from_environment();
};

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

struct WandbOptions {
  HttpLimits limits{std::chrono::seconds(20)};  // per request
  SystemClock now = [] { return std::chrono::system_clock::now(); };
};

inline constexpr std::string_view kNoWandbKey = "No W&B key in your vault \u2014 add one in Profile to stream LIVE.";

// "Basic " + Base64(key + ":"): the key is the user name, the password is empty.
Secret basic_auth(std::string_view key);
// `now` minus `seconds`, as YYYY-MM-DDTHH:MM:SSZ in UTC; the epoch itself when that
// would fall before 1970.
std::string iso_secs_ago(std::chrono::system_clock::time_point now, std::uint64_t seconds);
// Every character other than an ASCII letter, digit, "_" or "-" becomes one "_".
std::string clean_session_id(std::string_view session_id);

// "nothing to send" for an empty batch, otherwise the project id the batch went to.
Expected<std::string> stream_to_wandb(const std::vector<TelemetryEvent>& events, const std::string& session_id,
                                      KeyReader& keys, const WandbSettings& settings, const WandbOptions& options = {});

}  // namespace corvella
