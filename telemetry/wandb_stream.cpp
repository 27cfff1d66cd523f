/*
 * Turns a batch of events into one W&B trace call with three requests sent in order over one
 * client. The first asks who owns the key, which both tests the key and gives the account name for
 * the project id. The totals and the per-model breakdown are then worked out locally and sent in a
 * start request and an end request, which share one call id. A failure up to and including the
 * start ends the work with a message. The helpers above the main function read the answer, build
 * the header and format times and ids.
 */
#include "wandb_stream.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "json_reader.h"
#include "json_text.h"

namespace corvella {

namespace {

using nlohmann::json;

// Keeps its leading slash because it is appended straight to the account name: "ana" gives
// "ana/corvella-toolbar".
constexpr std::string_view kProject = "/corvella-toolbar";
constexpr std::string_view kOpName = "corvella:session_batch";
// The account's names come first in a viewer answer of a few hundred bytes; a longer
// answer is read this far and judged by what it says there.
constexpr std::size_t kViewerBytes = 16 * 1024;

std::string setting(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

// The viewer's account name, read as the answer streams past: the first of the
// top-level members "entity", "username", "name" whose (last) value is a string.
// Of an answer cut short, the part read counts: running out of text there is no error.
class ViewerReader final : public JsonReader {
 public:
  // For a whole answer the limit is the largest size_t, which no error position exceeds, so every
  // parse error then counts as one.
  explicit ViewerReader(const HttpResponse& answer) : cut_at_(answer.body_cut ? answer.body.size() : kNotCut) {}

  // Slots in order of preference: "entity", "username", "name".
  std::optional<std::string> names[3];
  bool ran_out = false;  // the text ended inside the part read of a longer answer

  // Depth 1 means a direct member of the root, so strings inside nested values are passed over. A
  // repeated member overwrites its slot.
  bool string(string_t& value) override {
    if (depth_ == 1 && current_ >= 0)
      names[current_] = std::move(value);
    else
      scalar();
    return true;
  }
  // Nested keys leave `current_` alone; the next value at depth 1 is preceded by its own key,
  // which sets it again.
  bool key(string_t& name) override {
    if (depth_ == 1) current_ = name == "entity" ? 0 : name == "username" ? 1 : name == "name" ? 2 : -1;
    return true;
  }
  // With a body cut to 16384 bytes, position 16385 means the text ran out, while an error at 16384
  // or earlier is a real fault in the JSON. Returning false stops the parse.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    // The reader places the end of its text one past the last byte.
    if (position > cut_at_)
      ran_out = true;
    else
      error = reader_error_text(e.what());
    return false;
  }

  // A root that is not an object, or one without a string in the three members, gives "unknown"
  // and not a failure.
  std::string entity() const {
    if (!root_object_) return "unknown";
    for (const auto& n : names)
      if (n) return *n;
    return "unknown";
  }

 private:
  // A later value that is not a string empties the slot: {"name":"a","name":1} leaves no name.
  bool scalar() override {
    if (depth_ == 1 && current_ >= 0) names[current_].reset();
    return true;
  }
  // `scalar()` must run before the depth goes up: an object or array given as a member's value
  // then still counts as depth 1 and clears that member's slot.
  bool open(bool array) override {
    scalar();
    if (depth_ == 0) root_object_ = !array;
    ++depth_;
    return true;
  }
  bool close() override {
    --depth_;
    return true;
  }

  static constexpr std::size_t kNotCut = static_cast<std::size_t>(-1);
  std::size_t cut_at_;
  std::size_t depth_ = 0;
  // -1 while the current root member is none of the three.
  int current_ = -1;
  bool root_object_ = false;
};

// Standard alphabet with "=" padding. "k:" is 0x6B 0x3A, whose bits split into 26, 51 and 40, so
// the result is "azo=".
std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Going through unsigned char matters where char is signed: a byte from 0x80 up would
    // otherwise extend its sign over the bits of its neighbours.
    const auto n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                   static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One byte left over gives two characters and "==", two give three characters and "=".
  if (const std::size_t rest = in.size() - i; rest > 0) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

WandbSettings WandbSettings::from_environment() {
  WandbSettings defaults;
  return {setting("CORVELLA_WANDB_API_BASE_URL", defaults.api_base_url),
          setting("CORVELLA_WANDB_TRACE_BASE_URL", defaults.trace_base_url)};
}

// The colon is encoded together with the key: "k" gives "Basic azo=".
Secret basic_auth(std::string_view key) {
  const Secret user = Secret::joined({key, ":"});
  const Secret encoded(base64(user.view()));
  return Secret::joined({"Basic ", encoded.view()});
}

std::string iso_secs_ago(std::chrono::system_clock::time_point now, std::uint64_t seconds) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Stays 0 when the subtraction would go below the epoch, since unsigned arithmetic would wrap to
  // a huge time.
  std::uint64_t t = 0;
  if (since_epoch > 0 && static_cast<std::uint64_t>(since_epoch) >= seconds)
    t = static_cast<std::uint64_t>(since_epoch) - seconds;
  // Days to a Gregorian date (H. Hinnant's civil_from_days), for days >= 0.
  const std::uint64_t days = t / 86400, rest = t % 86400;
  // Counts days from 0000-03-01. Starting the year in March puts the leap day last. Day 0 gives z
  // = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, hence 1 January 1970.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March: 0 is March, 10 January and 11 February, so the last two belong to
  // the next calendar year.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04llu-%02u-%02uT%02u:%02u:%02uZ", static_cast<unsigned long long>(year), month,
                day, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
                static_cast<unsigned>(rest % 60));
  return text;
}

// "a b/é" becomes "a_b__": the two bytes of "é" add a single "_".
std::string clean_session_id(std::string_view session_id) {
  std::string out;
  out.reserve(session_id.size());
  for (char ch : session_id) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += ch;
    } else if ((c & 0xC0) != 0x80) {
      out += '_';  // one per character: continuation bytes of a UTF-8 sequence add none
    }
  }
  return out;
}

Expected<std::string> stream_to_wandb(const std::vector<TelemetryEvent>& events, const std::string& session_id,
                                      KeyReader& keys, const WandbSettings& settings, const WandbOptions& options) {
  // Comes before the key is read, and guarantees that `events.front()` below has an element.
  if (events.empty()) return std::string("nothing to send");

  auto key = keys.read_key("wandb");
  // Whatever kept the key from being read, the caller gets this one message.
  if (!key) return Failure{std::string(kNoWandbKey)};
  const HttpHeader authorization{"Authorization", basic_auth(key->view()), true};

  auto client = client_with_egress_policy({}, options.limits);
  if (!client) return Failure{client.error()};

  HttpRequest viewer;
  viewer.url = settings.api_base_url + "/api/v1/users/me";
  viewer.headers.push_back(authorization);
  viewer.read_body_up_to = kViewerBytes;
  auto answer = client->send(viewer);
  if (!answer) return Failure{"Could not reach W&B: " + answer.error()};
  if (answer->status < 200 || answer->status > 299)
    return Failure{"W&B rejected the key (" + std::to_string(answer->status) + ")"};
  ViewerReader reader(*answer);
  // A cut answer that merely ran out goes on with the names seen so far.
  if (!reader.read(answer->body) && !reader.ran_out)
    return Failure{reader.error.empty() ? std::string("the W&B answer is not JSON") : reader.error};
  const std::string project_id = reader.entity() + std::string(kProject);

  // The batch in numbers.
  double total_tokens = 0, total_cost = 0;
  // The breakdown is sorted by model name, while `models` keeps the order of first appearance:
  // events for b, a, b list b before a.
  json breakdown = json::object();
  json models = json::array();
  for (const auto& e : events) {
    total_tokens += e.tokens_consumed;
    total_cost += e.cost_usd;
    auto it = breakdown.find(e.model);
    if (it == breakdown.end()) {
      models.push_back(e.model);
      breakdown[e.model] = json{{"cost_usd", e.cost_usd}, {"tokens", e.tokens_consumed}};
    } else {
      (*it)["cost_usd"] = (*it)["cost_usd"].get<double>() + e.cost_usd;
      (*it)["tokens"] = (*it)["tokens"].get<double>() + e.tokens_consumed;
    }
  }
  // Eight decimals remove the noise of summing: 0.30000000000000004 becomes 0.3. The costs per
  // model are sent unrounded.
  const double rounded_cost = std::round(total_cost * 100000000.0) / 100000000.0;  // halves away from zero
  // The first event's level stands for the whole batch.
  const std::uint32_t level = events.front().rft_level;
  // Levels 0 and 1 are caught first because the unsigned subtraction would wrap; level 5 gives 3.
  const std::uint32_t passes = level < 2 ? 0 : level - 2;

  // The clock is read once, so the id and both times come from the same instant and the call spans
  // five seconds, unless the clock is near or before 1970.
  const auto now = options.now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Session "a b" at 1700000000000 ms gives "a_b_1700000000000". The inputs below carry the
  // session id unchanged.
  const std::string call_id = clean_session_id(session_id) + "_" + std::to_string(ms > 0 ? ms : 0);

  json start = json::object();
  start["project_id"] = project_id;
  start["id"] = call_id;
  start["op_name"] = kOpName;
  start["started_at"] = iso_secs_ago(now, 5);
  start["inputs"] = json{{"session_id", session_id},     {"rft_level", level},      {"validation_passes", passes},
                         {"event_count", events.size()}, {"models_active", models}, {"model_breakdown", breakdown}};

  HttpRequest start_request;
  start_request.method = "POST";
  start_request.url = settings.trace_base_url + "/call/start";
  start_request.content_type = "application/json";
  // The doubled braces hold one pair that begins with a string, which nlohmann builds as an object
  // with one member.
  start_request.body = compact_json(json{{"start", start}});
  start_request.headers.push_back(authorization);
  start_request.read_body_up_to = 0;  // the status says all
  auto started = client->send(start_request);
  if (!started) return Failure{"W&B trace start failed: " + started.error()};
  if (started->status < 200 || started->status > 299)
    return Failure{"W&B trace start rejected (" + std::to_string(started->status) + ")"};

  json end = json::object();
  // Must equal the id sent in the start request, as it is what ties the two together.
  end["id"] = call_id;
  end["ended_at"] = iso_secs_ago(now, 0);
  end["output"] = json{{"total_tokens", total_tokens},
                       {"total_cost_usd", rounded_cost},
                       {"rft_level", level},
                       {"validation_passes", passes},
                       {"model_breakdown", breakdown}};
  end["summary"] = json{{"usage", json{{"total_tokens", total_tokens}}}, {"weave", json{{"status", "success"}}}};

  HttpRequest end_request;
  end_request.method = "POST";
  end_request.url = settings.trace_base_url + "/call/end";
  end_request.content_type = "application/json";
  end_request.body = compact_json(json{{"end", end}});
  end_request.headers.push_back(authorization);
  end_request.read_body_up_to = 0;
  (void)client->send(end_request);  // its outcome changes nothing: the call has started

  // Returned once the start was accepted, even when the end request failed.
  return project_id;
}

}  // namespace corvella
