// The telemetry log store on logs of console events, against public tools on the
// same files, side by side in one run:
// - the viewer's first page (limit 50) of one model's threats, through
//   `read_telemetry`, against jq doing the same filter and page (goal: at least
//   10x faster than jq), on a ~23 MB log of 50 000 console events with their
//   metadata and on a log at the trim bound (50 000 lean events, ~13 MB: the
//   leanest the console's events come);
// - one event appended by `append_telemetry` against a shell's `echo "$line" >> log`
//   (goal: within 2x), under 10 MB, above 10 MB with fewer than 50 000 events, and
//   on the 50 000-event log, where every append runs the trim;
// - that append (with its trim) against `cp` + `sync` of the same log (goal: within 2x).
// Every figure is the median of rounds taken in turn, so the load of the machine
// weighs on each alike. The exit status says whether every goal was met.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "log_store.h"

namespace {

namespace fs = std::filesystem;
using corvella::bench::median;
using corvella::bench::run;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::size_t kEvents = 50000;
constexpr std::uint64_t kPageLimit = 50;
constexpr const char* kModelFilter = "Claude";  // the viewer's box is typed by a person
constexpr double kReadGoal = 10.0;              // jq time / read_telemetry time, at least
constexpr double kAppendGoal = 2.0;             // append_telemetry time / echo time, at most
constexpr double kTrimGoal = 2.0;               // an append that trims / cp + sync of the log, at most

const char* const kChannels[] = {"grok", "claude", "dream"};
const double kInputRate[] = {0.000002, 0.000003, 0.00000015};
const double kOutputRate[] = {0.000006, 0.000015, 0.0000006};
const char* const kThreatTypes[] = {"zero_width_chars", "homoglyph_normalization", "injection_phrase",
                                    "base64_payload"};
const int kBlockedPorts[] = {22, 23, 25, 445, 3389, 5900};

std::string base36(std::uint64_t n) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    n /= 36;
  } while (n);
  return out;
}

std::string iso_time(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

// Events as the console makes them: token ticks every 15 s per busy channel with the
// channel's running totals, the session stream's lean ticks, and now and then an
// injection or a blocked port. `rich` gives the console's ticks with metadata; lean
// logs hold only the stream's ticks besides the threats.
class Console {
 public:
  explicit Console(bool rich) : rich_(rich), random_(20261215) {}

  corvella::TelemetryEvent next() {
    if (count_++ % 4000 == 0) new_session();
    now_ += 5000 + static_cast<std::int64_t>(random_() % 10000);
    const std::size_t channel = random_() % 3;
    corvella::TelemetryEvent e;
    e.id = "evt_" + std::to_string(now_) + "_" + base36(random_() % 2821109907456ull);  // 8 base-36 digits
    e.created_at = iso_time(now_);
    e.model = kChannels[channel];
    e.rft_level = rft_level_;
    e.wandb_mode = "LOCAL";
    const auto roll = static_cast<unsigned>(random_() % 100);
    if (roll < 4) {
      e.session_id = console_session_;
      e.event_type = "injection_blocked";
      json types = json::array();
      for (std::size_t t = 0; t < 4; ++t)
        if (random_() % 3 == 0 || (t == 3 && types.empty())) types.push_back(kThreatTypes[t]);
      e.metadata = json{{"threat_types", types},
                        {"threat_count", 1 + random_() % 6},
                        {"channel", e.model},
                        {"action_taken", "request_sanitized"}};
    } else if (roll < 6) {
      e.session_id = console_session_;
      e.event_type = "port_blocked";
      const int port = kBlockedPorts[random_() % 6];
      e.metadata = json{{"reason", "Blocked by Zeri Durevava: Port " + std::to_string(port) + " is standard blocked"},
                        {"channel", e.model},
                        {"action_taken", "request_blocked"}};
    } else {
      e.event_type = "token_tick";
      const double tokens = static_cast<double>(50 + random_() % 4000);
      const double cost = tokens * (0.7 * kInputRate[channel] + 0.3 * kOutputRate[channel]);
      totals_tokens_[channel] += tokens;
      totals_cost_[channel] += cost;
      e.tokens_consumed = tokens;
      e.cost_usd = cost;
      if (rich_ && roll < 90) {
        e.session_id = console_session_;
        e.metadata = json{{"input_rate_per_token", kInputRate[channel]},
                          {"output_rate_per_token", kOutputRate[channel]},
                          {"running_total_tokens", totals_tokens_[channel]},
                          {"running_total_cost_usd", totals_cost_[channel]},
                          {"per_agent_cap_usd", 10.0},
                          {"channel_active", true},
                          {"channel_paused", false},
                          {"is_local", false}};
      } else {
        e.session_id = stream_session_;
        if (roll % 7 == 0) e.wandb_mode = "LIVE";
      }
    }
    return e;
  }

 private:
  void new_session() {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(random_()),
                  static_cast<unsigned>(random_() & 0xffff), static_cast<unsigned>(random_() & 0xfff),
                  static_cast<unsigned>(0x8000 | (random_() & 0x3fff)),
                  static_cast<unsigned long long>(random_() & 0xffffffffffffull));
    console_session_ = uuid;
    stream_session_ = "sess_" + std::to_string(now_) + "_" + base36(random_() % 4738381338321616896ull);
    rft_level_ = 1 + static_cast<std::uint32_t>(random_() % 5);
    std::fill(std::begin(totals_tokens_), std::end(totals_tokens_), 0.0);
    std::fill(std::begin(totals_cost_), std::end(totals_cost_), 0.0);
  }

  bool rich_;
  std::mt19937_64 random_;
  std::size_t count_ = 0;
  std::int64_t now_ = 1767571200000;  // 2026-01-05
  std::string console_session_, stream_session_;
  std::uint32_t rft_level_ = 3;
  double totals_tokens_[3] = {};
  double totals_cost_[3] = {};
};

// Writes a log of `events` in the folder as the store writes it; returns its size.
std::uint64_t write_log(const fs::path& folder, bool rich, std::size_t events = kEvents) {
  fs::create_directories(folder);
  Console console(rich);
  std::string text;
  for (std::size_t i = 0; i < events; ++i) {
    text += corvella::event_text(console.next());
    text += '\n';
  }
  std::ofstream(folder / corvella::kLogFileName, std::ios::binary) << text;
  return text.size();
}

template <class F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The viewer's page in jq: newest first, the model filter lower-cased on both sides,
// the "threats" category, the total before paging. (jq's ascii_downcase equals the
// store's Unicode lower case on these ASCII models.)
std::vector<std::string> jq_command(const fs::path& log) {
  return {"jq",
          "-c",
          "-n",
          "--arg",
          "m",
          kModelFilter,
          "--argjson",
          "limit",
          std::to_string(kPageLimit),
          "($m | ascii_downcase) as $f | [inputs | select(.event_type == \"injection_blocked\" or .event_type == "
          "\"port_blocked\") | select(.model | ascii_downcase | contains($f))] | reverse | {rows: .[0:$limit], "
          "total: length}",
          log.string()};
}

corvella::TelemetryQuery page_query() {
  corvella::TelemetryQuery q;
  q.offset = 0;
  q.limit = kPageLimit;
  q.model_filter = kModelFilter;
  q.category = "threats";
  return q;
}

// The same page from both: the same ids in the same order and the same total.
bool same_page(const corvella::TelemetryPage& ours, const std::string& jq_out) {
  const json theirs = json::parse(jq_out, nullptr, false);
  if (!theirs.is_object() || !theirs.contains("rows") || !theirs["rows"].is_array()) return false;
  if (theirs.value("total", std::uint64_t{0}) != ours.total) return false;
  if (theirs["rows"].size() != ours.rows.size()) return false;
  for (std::size_t i = 0; i < ours.rows.size(); ++i)
    if (theirs["rows"][i].value("id", "") != ours.rows[i].id) return false;
  return true;
}

const char* verdict(bool met) { return met ? "goal met" : "GOAL MISSED"; }

// The first page on one log, in turns with jq. False when a goal is missed.
bool page_round(const char* name, const fs::path& folder, std::uint64_t bytes, const fs::path& out) {
  const fs::path log = folder / corvella::kLogFileName;
  const auto query = page_query();
  const auto jq = jq_command(log);

  // Same answer from both, and a warm page cache for the rounds.
  const auto page = corvella::read_telemetry(folder, query);
  const auto jq_first = run(jq, out);
  if (!page || jq_first.status != 0 || !same_page(*page, jq_first.out)) {
    std::printf("%s: read_telemetry and jq disagree (jq exit %d)\n", name, jq_first.status);
    return false;
  }

  std::vector<double> ours, theirs;
  for (int round = 0; round < 7; ++round) {
    theirs.push_back(run(jq, out).ms);
    ours.push_back(time_ms([&] { (void)corvella::read_telemetry(folder, query); }));
  }
  const double ratio = median(theirs) / median(ours);
  std::printf("%s: %zu events, %.1f MB, %llu of them %s threats, page of %zu\n", name, kEvents,
              static_cast<double>(bytes) / 1e6, static_cast<unsigned long long>(page->total), kModelFilter,
              page->rows.size());
  std::printf("  jq, same filter and page:        %9.2f ms\n", median(theirs));
  std::printf("  read_telemetry:                  %9.2f ms  (%.1fx faster than jq, goal >= %.0fx: %s)\n", median(ours),
              ratio, kReadGoal, verdict(ratio >= kReadGoal));
  return ratio >= kReadGoal;
}

// One event appended to the log at a time, in turns with a shell appending the same
// line: once per process (`sh -c 'echo "$1" >> "$2"'` against one call), and as a run
// of appends in one process each (a shell loop against a loop of calls), the figure
// then being per append. The log is cut back to its size after each run.
struct AppendFigures {
  double echo_ms = 0, ours_ms = 0, echo_each_ms = 0, ours_each_ms = 0;
  bool ok = true;
};

AppendFigures time_appends(const fs::path& folder, const fs::path& out, int rounds, int run_length) {
  const fs::path log = folder / corvella::kLogFileName;
  const auto size = fs::file_size(log);
  Console console(true);
  const auto event = console.next();
  const std::string line = corvella::event_text(event);
  const std::vector<std::string> echo = {"sh", "-c", "echo \"$1\" >> \"$2\"", "sh", line, log.string()};
  const std::vector<std::string> echo_run = {"sh",
                                             "-c",
                                             "i=0; while [ $i -lt $3 ]; do echo \"$1\" >> \"$2\"; i=$((i+1)); done",
                                             "sh",
                                             line,
                                             log.string(),
                                             std::to_string(run_length)};
  AppendFigures f;
  const auto append = [&] { f.ok = corvella::append_telemetry(folder, {event}).ok() && f.ok; };
  std::vector<double> echo_ms, ours_ms, echo_each, ours_each;
  for (int round = 0; round < rounds; ++round) {
    echo_ms.push_back(run(echo, out).ms);
    ours_ms.push_back(time_ms(append));
    if (run_length > 0) {
      fs::resize_file(log, size);
      echo_each.push_back(run(echo_run, out).ms / run_length);
      fs::resize_file(log, size);
      ours_each.push_back(time_ms([&] {
                            for (int i = 0; i < run_length; ++i) append();
                          }) /
                          run_length);
      fs::resize_file(log, size);
    }
  }
  f.echo_ms = median(echo_ms);
  f.ours_ms = median(ours_ms);
  if (run_length > 0) {
    f.echo_each_ms = median(echo_each);
    f.ours_each_ms = median(ours_each);
  }
  return f;
}

bool append_goal(const char* what, double ours, double echo, bool ok) {
  const double ratio = ours / echo;
  const bool met = ok && ratio <= kAppendGoal;
  std::printf("  %-34s %9.3f ms  against echo %9.3f ms  (%.2fx, goal <= %.0fx: %s)\n", what, ours, echo, ratio,
              kAppendGoal, verdict(met));
  if (!ok) std::printf("  append_telemetry failed\n");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  // `bench_telemetry trim` times only the append with its trim against cp + sync.
  const bool trim_only = argc > 1 && std::string(argv[1]) == "trim";
  std::string pattern = (fs::temp_directory_path() / "corvella-bench-telemetry-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 2;
  const fs::path root = pattern;
  const fs::path out = root / "out.json";
  const fs::path rich = root / "rich";
  const fs::path lean = root / "lean";

  bool met = true;
  if (trim_only) {
    write_log(rich, true);
  } else {
    met = page_round("console log", rich, write_log(rich, true), out) && met;
    met = page_round("log at the trim bound", lean, write_log(lean, false), out) && met;

    // Under 10 MB an append only writes its line; at 50 000 events above it, every
    // append runs the trim, which reads the whole log and rewrites the newest 50 000.
    const fs::path small = root / "small";
    const auto small_bytes = write_log(small, true, 15000);
    const auto under = time_appends(small, out, 9, 2000);
    std::printf("append: one event at a time on a log of 15000 events, %.1f MB (under the trim bound)\n",
                static_cast<double>(small_bytes) / 1e6);
    met = append_goal("one call vs one sh process:", under.ours_ms, under.echo_ms, under.ok) && met;
    met = append_goal("per append, runs of 2000:", under.ours_each_ms, under.echo_each_ms, under.ok) && met;
    const fs::path mid = root / "mid";
    const auto mid_bytes = write_log(mid, true, 30000);
    const auto over = time_appends(mid, out, 9, 0);
    std::printf("append: one event on a log of 30000 events, %.1f MB (over 10 MB, under 50 000 events: no trim)\n",
                static_cast<double>(mid_bytes) / 1e6);
    met = append_goal("one call vs one sh process:", over.ours_ms, over.echo_ms, over.ok) && met;
    // At the bound every append rewrites the whole log (the rule keeps exactly the newest
    // 50 000 readable events once the file is over 10 MB), so an append there cannot
    // cost what adding one line costs: shown for scale, its goal is the cp + sync row.
    const auto bound = time_appends(rich, out, 5, 0);
    std::printf("append: one event on the console log of %zu events (at the trim bound: every append trims)\n",
                kEvents);
    std::printf("  %-34s %9.3f ms  against echo %9.3f ms  (%.2fx, shown for scale: its goal is below)\n",
                "one call vs one sh process:", bound.ours_ms, bound.echo_ms, bound.ours_ms / bound.echo_ms);
    met = bound.ok && met;
    if (!bound.ok) std::printf("  append_telemetry failed\n");
  }

  // The trim rewrites the whole log: against copying the same file and syncing it.
  {
    const fs::path log = rich / corvella::kLogFileName;
    const fs::path copy = root / "copy.jsonl";
    const std::vector<std::string> cp_sync = {"sh", "-c",         "cp \"$1\" \"$2\" && sync",
                                              "sh", log.string(), copy.string()};
    Console console(true);
    const auto event = console.next();
    bool ok = true;
    std::vector<double> cp_ms, ours_ms;
    for (int round = 0; round < 7; ++round) {
      cp_ms.push_back(run(cp_sync, out).ms);
      ours_ms.push_back(time_ms([&] { ok = corvella::append_telemetry(rich, {event}).ok() && ok; }));
    }
    const double ratio = median(ours_ms) / median(cp_ms);
    const bool trim_met = ok && ratio <= kTrimGoal;
    std::printf("append with trim on the console log (%.1f MB, %zu events), against cp + sync of it:\n",
                static_cast<double>(fs::file_size(log)) / 1e6, kEvents);
    std::printf("  %-34s %9.3f ms  against cp+sync %9.3f ms  (%.2fx, goal <= %.0fx: %s)\n",
                "append_telemetry:", median(ours_ms), median(cp_ms), ratio, kTrimGoal, verdict(trim_met));
    met = trim_met && met;
  }

  std::error_code ec;
  fs::remove_all(root, ec);
  return met ? 0 : 1;
}
