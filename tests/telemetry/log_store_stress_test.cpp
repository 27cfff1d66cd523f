// The log under overlapping commands and under a process killed mid-rewrite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "log_store.h"
#include "telemetry_test_util.h"

namespace corvella {
namespace {

namespace fs = std::filesystem;
using test::make_event;

// Every line of the log as events; fails the test on a line that is not one.
std::vector<TelemetryEvent> strict_lines(const fs::path& log) {
  const std::string text = test::slurp(log);
  std::vector<TelemetryEvent> events;
  if (text.empty()) return events;
  EXPECT_EQ(text.back(), '\n') << "the log ends inside a line";
  std::istringstream in(text);
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    auto event = event_from_line(line, MetadataReading::Check);
    EXPECT_TRUE(event) << "line " << number << " is damaged: " << line.substr(0, 120);
    if (event) events.push_back(std::move(*event));
  }
  return events;
}

TEST(LogStoreStress, AppendsFromEightThreadsWhileDeletingAndClearing) {
  test::TempFolder temp;
  const DataFolder data = temp.path() / "data";
  constexpr int kThreads = 8;
  constexpr int kEventsPerThread = 1250;  // 10 000 in all

  struct Appended {
    std::string id;
    int clears_before;  // clears that had finished before the append began
  };
  std::vector<std::vector<Appended>> appended(kThreads);
  std::atomic<int> clears_done{0};
  std::atomic<int> threads_left{kThreads};
  std::mutex shared;
  std::vector<std::string> candidates;  // ids the deleter may pick
  std::set<std::string> deleted;        // ids a delete was asked for

  std::vector<std::thread> appenders;
  for (int t = 0; t < kThreads; ++t) {
    appenders.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < kEventsPerThread;) {
        // Single events mostly, sometimes a batch of up to three.
        const int batch = std::min<int>(kEventsPerThread - i, random() % 4 == 0 ? 3 : 1);
        std::vector<TelemetryEvent> events;
        for (int b = 0; b < batch; ++b, ++i) {
          auto e = make_event("t" + std::to_string(t) + "_" + std::to_string(i));
          e.metadata = nlohmann::json{{"thread", t}, {"pad", std::string(200 + random() % 400, 'p')}};
          events.push_back(std::move(e));
        }
        const int before = clears_done.load();
        auto done = append_telemetry(data, events);
        ASSERT_TRUE(done) << done.error();
        std::lock_guard lock(shared);
        for (auto& e : events) {
          appended[t].push_back({e.id, before});
          candidates.push_back(e.id);
        }
      }
      --threads_left;
    });
  }

  std::thread deleter([&] {
    std::mt19937 random(99);
    for (int round = 0; threads_left > 0 && round < 100000; ++round) {
      if (round % 40 == 39 && clears_done < 3) {
        ASSERT_TRUE(clear_telemetry(data));
        ++clears_done;
      } else {
        std::string id;
        {
          std::lock_guard lock(shared);
          if (!candidates.empty()) {
            id = candidates[random() % candidates.size()];
            deleted.insert(id);
          }
        }
        if (!id.empty()) {
          ASSERT_TRUE(delete_telemetry_event(data, id));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  for (auto& t : appenders) t.join();
  deleter.join();

  const auto events = strict_lines(*data / "telemetry.jsonl");
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_TRUE(position.emplace(events[i].id, i).second) << events[i].id << " is in the log twice";
  }
  std::size_t checked = 0;
  for (int t = 0; t < kThreads; ++t) {
    std::size_t last = 0;
    for (const auto& a : appended[t]) {
      auto at = position.find(a.id);
      if (at != position.end()) {
        EXPECT_GE(at->second, last) << a.id << " is out of its thread's order";
        last = at->second;
      }
      // Appended after the last clear and never asked to be deleted: must be there.
      if (a.clears_before == clears_done && !deleted.count(a.id)) {
        ++checked;
        EXPECT_NE(at, position.end()) << a.id << " was lost";
      }
    }
  }
  EXPECT_GT(checked, 200u);  // the check above had something to look at
}

// Runs `work` in a child process, kills it with SIGKILL after `delay`, and says
// whether it was still running then.
bool kill_during(const std::function<void()>& work, std::chrono::milliseconds delay) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    work();
    ::_exit(0);
  }
  std::this_thread::sleep_for(delay);
  const bool running = ::kill(child, SIGKILL) == 0;
  int status = 0;
  ::waitpid(child, &status, 0);
  return running && WIFSIGNALED(status);
}

bool has_leftover(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("telemetry.jsonl.tmp-", 0) == 0) return true;
  return false;
}

TEST(LogStoreStress, KilledDuringDeleteLeavesOldOrNewContent) {
  test::TempFolder temp;
  const fs::path folder = temp.path() / "data";
  const fs::path log = folder / "telemetry.jsonl";
  constexpr int kEvents = 20000;
  int mid_rewrite = 0;
  for (int delay : {40, 90, 160, 250, 330}) {
    fs::create_directories(folder);
    std::vector<TelemetryEvent> events;
    for (int i = 0; i < kEvents; ++i) {
      events.push_back(make_event("e" + std::to_string(i)));
      events.back().metadata = nlohmann::json{{"pad", std::string(150, 'p')}};
    }
    ASSERT_TRUE(write_all(log, events));

    const bool killed = kill_during(
        [&] {
          for (int i = 0; i < 200; ++i) (void)delete_telemetry_event(DataFolder(folder), "e" + std::to_string(i));
        },
        std::chrono::milliseconds(delay));
    ASSERT_TRUE(killed) << "the child finished before it was killed";
    mid_rewrite += has_leftover(folder);

    // The oldest k events are gone for some k; everything after them is intact.
    const auto left = strict_lines(log);
    ASSERT_GE(left.size(), static_cast<std::size_t>(kEvents - 200));
    const std::size_t k = kEvents - left.size();
    for (std::size_t i = 0; i < left.size(); ++i) ASSERT_EQ(left[i].id, "e" + std::to_string(i + k));
  }
  EXPECT_GT(mid_rewrite, 0);  // at least one kill landed inside a rewrite
  // The next rewrite sweeps away what a killed one left.
  ASSERT_TRUE(delete_telemetry_event(DataFolder(folder), "none"));
  EXPECT_FALSE(has_leftover(folder));
}

TEST(LogStoreStress, KilledDuringTrimLeavesOldOrNewContent) {
  test::TempFolder temp;
  const fs::path folder = temp.path() / "data";
  const fs::path log = folder / "telemetry.jsonl";
  const std::size_t initial = kKeptEvents;  // above the size bound, not above the count
  std::vector<TelemetryEvent> events;
  for (std::size_t i = 0; i < initial; ++i) {
    events.push_back(make_event("e" + std::to_string(i)));
    events.back().metadata = nlohmann::json{{"pad", std::string(40, 'p')}};
  }
  int mid_rewrite = 0;
  for (int delay : {60, 200, 350, 500, 700}) {
    fs::create_directories(folder);
    ASSERT_TRUE(write_all(log, events));
    ASSERT_GT(fs::file_size(log), kTrimAboveBytes);

    // Each append leaves more than 50 000 events above the size bound: each trims.
    const bool killed = kill_during(
        [&] {
          for (int i = 0; i < 100; ++i)
            (void)append_telemetry(DataFolder(folder), {make_event("n" + std::to_string(i))});
        },
        std::chrono::milliseconds(delay));
    ASSERT_TRUE(killed) << "the child finished before it was killed";
    mid_rewrite += has_leftover(folder);

    // A window of the sequence e0 … e49999, n0, n1, … ending at the newest append,
    // trimmed (50 000) or appended but not yet trimmed (50 001).
    const auto left = strict_lines(log);
    ASSERT_TRUE(left.size() == kKeptEvents || left.size() == kKeptEvents + 1) << left.size();
    std::vector<std::string> sequence;
    for (std::size_t i = 0; i < initial; ++i) sequence.push_back("e" + std::to_string(i));
    for (int i = 0; i < 100; ++i) sequence.push_back("n" + std::to_string(i));
    std::size_t start = 0;
    while (start < sequence.size() && sequence[start] != left.front().id) ++start;
    ASSERT_LE(start + left.size(), sequence.size());
    for (std::size_t i = 0; i < left.size(); ++i) ASSERT_EQ(left[i].id, sequence[start + i]);
  }
  EXPECT_GT(mid_rewrite, 0);
}

}  // namespace
}  // namespace corvella
