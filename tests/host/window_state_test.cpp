#include "window_state.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace corvella;
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("corvella-ws-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(WindowState, WritesTheCompactFourKeyObject) {
  EXPECT_EQ(serialize_window_state({-5, 38, 1180, 48}), R"({"x":-5,"y":38,"width":1180,"height":48})");
  EXPECT_EQ(serialize_window_state({INT32_MIN, INT32_MAX, UINT32_MAX, 0}),
            R"({"x":-2147483648,"y":2147483647,"width":4294967295,"height":0})");
}

TEST(WindowState, ParsesOnlyWholeValidObjects) {
  EXPECT_EQ(parse_window_state(R"({"x":24,"y":38,"width":720,"height":48})"), (WindowState{24, 38, 720, 48}));
  EXPECT_EQ(parse_window_state(R"({"height":48,"width":720,"y":-38,"x":-24,"extra":true})"),
            (WindowState{-24, -38, 720, 48}));
  for (const char* bad : {
           R"({"x":5,"y":5})",
           R"({"x":5,"y":5,"width":300})",
           R"({"x":"5","y":5,"width":300,"height":40})",
           R"({"x":5.5,"y":5,"width":300,"height":40})",
           R"({"x":5,"y":5,"width":-300,"height":40})",
           R"({"x":2147483648,"y":5,"width":300,"height":40})",
           R"({"x":5,"y":5,"width":4294967296,"height":40})",
           R"({"x":5,"y":5,"width":300,"height":null})",
           R"([5,5,300,40])",
           R"({"x":5,"y":5,"width":300,"height":40)",
           "",
           "\xff\xfe{}",
       }) {
    EXPECT_FALSE(parse_window_state(bad).has_value()) << bad;
  }
}

TEST(WindowState, RestoresOnlyWhereTheTopLeftFitsAMonitor) {
  const std::vector<Monitor> monitors{{0, 0, 1920, 1080, 1.0}, {1920, 0, 1280, 1024, 1.0}};
  struct Case {
    WindowState saved;
    bool restored;
    bool resized;
    std::size_t monitor;
  };
  const Case cases[] = {
      {{-10, -10, 800, 600}, true, true, 0},    // within the 20 px tolerance
      {{-30, 100, 800, 600}, false, false, 0},  // left of the leftmost monitor
      {{100, -21, 800, 600}, false, false, 0},
      {{-20, 100, 800, 600}, true, true, 0},  // exactly on the tolerance
      {{-21, 100, 800, 600}, false, false, 0},
      {{100, -20, 800, 600}, true, true, 0},
      {{3200 - 120, 50, 800, 600}, true, true, 1},  // exactly on the right margin
      {{3200 - 119, 50, 800, 600}, false, false, 0},
      {{1920 - 120, 50, 800, 600}, true, true, 0},
      {{3200 - 100, 50, 800, 600}, false, false, 0},  // closer than 120 to the right edge
      {{3200 - 150, 50, 800, 600}, true, true, 1},
      {{1800, 1080 - 40, 800, 600}, true, true, 0},  // exactly on the bottom margin
      {{1800, 1080 - 39, 800, 600}, false, false, 0},
      {{50, 50, 200, 600}, true, false, 0},  // too narrow: place only
      {{50, 50, 201, 21}, true, true, 0},
      {{50, 50, 400, 20}, true, false, 0},
      {{INT32_MIN, INT32_MAX, 800, 600}, false, false, 0},
  };
  for (const auto& c : cases) {
    auto plan = plan_restore(c.saved, monitors);
    ASSERT_EQ(plan.has_value(), c.restored) << c.saved.x << "," << c.saved.y;
    if (!plan) continue;
    EXPECT_EQ(plan->x, c.saved.x);
    EXPECT_EQ(plan->y, c.saved.y);
    EXPECT_EQ(plan->resize, c.resized) << c.saved.width << "x" << c.saved.height;
    EXPECT_EQ(plan->monitor, c.monitor);
  }
  EXPECT_FALSE(plan_restore({0, 0, 800, 600}, {}).has_value());
  // A monitor at the far end of the coordinate range must not wrap around.
  EXPECT_FALSE(plan_restore({INT32_MIN, 0, 800, 600}, {{INT32_MAX - 100, 0, 1000, 1000, 1.0}}).has_value());
}

TEST(WindowState, SavesThroughATemporaryFileAndReadsBack) {
  fs::path dir = fresh_dir("save") / "nested" / "com.corvella.mini";
  auto path = state_path(dir);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), "window-state.json");
  EXPECT_TRUE(fs::is_directory(dir));

  save_window_state(*path, {10, 20, 300, 400});
  save_window_state(*path, {11, 21, 301, 401});
  EXPECT_EQ(slurp(*path), R"({"x":11,"y":21,"width":301,"height":401})");
  EXPECT_EQ(read_window_state_file(*path), slurp(*path));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file left behind";
  // The file is replaced by the same rule as the log: it keeps its mode.
  fs::permissions(*path, fs::perms::owner_read | fs::perms::owner_write);
  save_window_state(*path, {12, 22, 302, 402});
  EXPECT_EQ(slurp(*path), R"({"x":12,"y":22,"width":302,"height":402})");
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // An enormous file is not read at all.
  {
    std::ofstream big(*path, std::ios::binary | std::ios::trunc);
    big << std::string(1 << 20, ' ');
  }
  EXPECT_FALSE(read_window_state_file(*path).has_value());
  EXPECT_FALSE(read_window_state_file(dir / "missing.json").has_value());
  fs::remove_all(fresh_dir("save"));
}

TEST(WindowState, NoPathWhenTheFolderCannotBeMade) {
  fs::path base = fresh_dir("blocked");
  fs::create_directories(base);
  std::ofstream(base / "file") << "x";
  EXPECT_FALSE(state_path(base / "file" / "sub").has_value());
  EXPECT_FALSE(state_path({}).has_value());
  // Saving to an unwritable place is silent.
  save_window_state(base / "file" / "sub" / "window-state.json", {1, 2, 3, 4});
  fs::remove_all(base);
}

// A clock the test drives: time passes only when the test says so, and the test can
// see when the save thread sleeps and until when.
class ManualTimer final : public SaveDebouncer::Timer {
 public:
  using Clock = SaveDebouncer::Clock;

  Clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  Clock::time_point deadline) override {
    {
      std::lock_guard own(mutex_);
      debouncer_mutex_ = lock.mutex();
      wake_ = &wake;
      sleeping_until_ = deadline;
      ++sleeps_;
      changed_.notify_all();
    }
    wake.wait(lock);  // until an event, a stop, or the test lets time pass
    std::lock_guard own(mutex_);
    sleeping_until_.reset();
  }

  // Waits until the save thread sleeps (for the `n`th time or later) until `deadline`.
  void wait_for_sleep(Clock::time_point deadline, int n = 1) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sleeps_ >= n && sleeping_until_ == deadline; });
  }
  int sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // Lets `d` pass and wakes the sleeping save thread. Taking the debouncer's lock
  // first means the thread is either still before its look at the clock or asleep.
  void pass(std::chrono::milliseconds d) {
    std::mutex* debouncer_mutex;
    std::condition_variable* wake;
    {
      std::lock_guard lock(mutex_);
      debouncer_mutex = debouncer_mutex_;
      wake = wake_;
    }
    std::lock_guard debouncer(*debouncer_mutex);
    std::lock_guard lock(mutex_);
    now_ += d;
    wake->notify_all();
  }
  Clock::time_point start() const { return Clock::time_point{}; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point now_{};
  std::optional<Clock::time_point> sleeping_until_;
  int sleeps_ = 0;
  std::mutex* debouncer_mutex_ = nullptr;
  std::condition_variable* wake_ = nullptr;
};

struct Saved {
  std::mutex mutex;
  std::vector<WindowState> states;
  void add(const WindowState& s) {
    std::lock_guard lock(mutex);
    states.push_back(s);
  }
  std::vector<WindowState> all() {
    std::lock_guard lock(mutex);
    return states;
  }
};

TEST(SaveDebouncer, OnlyTheLastEventOfABurstSaves) {
  Saved saved;
  std::atomic<int> x{0};
  auto timer = std::make_shared<ManualTimer>();
  SaveDebouncer debouncer(
      [&]() -> std::optional<WindowState> {
        return WindowState{x.load(), 0, 300, 40};
      },
      [&](const WindowState& s) { saved.add(s); }, std::chrono::milliseconds(600), timer);
  // A drag: every event comes before the delay after the previous one has passed.
  for (int i = 1; i <= 30; ++i) {
    x = i;
    debouncer.on_move_or_resize();
  }
  EXPECT_EQ(debouncer.generation(), 30u);
  timer->wait_for_sleep(timer->start() + std::chrono::milliseconds(600));
  timer->pass(std::chrono::milliseconds(600));
  debouncer.wait_idle();
  const auto states = saved.all();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].x, 30);
}

// Both sides of the delay, counted from the last event of the burst.
TEST(SaveDebouncer, SavesExactlyTheDelayAfterTheLastEvent) {
  using std::chrono::milliseconds;
  Saved saved;
  auto timer = std::make_shared<ManualTimer>();
  SaveDebouncer debouncer([]() -> std::optional<WindowState> { return WindowState{}; },
                          [&](const WindowState& s) { saved.add(s); }, milliseconds(600), timer);
  const auto t0 = timer->start();

  debouncer.on_move_or_resize();
  timer->wait_for_sleep(t0 + milliseconds(600));
  int sleeps = timer->sleeps();
  timer->pass(milliseconds(599));
  timer->wait_for_sleep(t0 + milliseconds(600), sleeps + 1);  // woke, looked, sleeps on
  EXPECT_TRUE(saved.all().empty()) << "saved 1 ms before the delay was over";
  timer->pass(milliseconds(1));
  debouncer.wait_idle();
  EXPECT_EQ(saved.all().size(), 1u);

  // A second burst: an event 500 ms after the first moves the save to 600 ms after it.
  debouncer.on_move_or_resize();  // at 600
  timer->wait_for_sleep(t0 + milliseconds(1200));
  timer->pass(milliseconds(500));  // 1100
  debouncer.on_move_or_resize();
  timer->wait_for_sleep(t0 + milliseconds(1700));
  sleeps = timer->sleeps();
  timer->pass(milliseconds(599));  // 1699: the first event's delay is long over
  timer->wait_for_sleep(t0 + milliseconds(1700), sleeps + 1);
  EXPECT_EQ(saved.all().size(), 1u);
  timer->pass(milliseconds(1));
  debouncer.wait_idle();
  EXPECT_EQ(saved.all().size(), 2u);
}

TEST(SaveDebouncer, ASeparateBurstSavesAgainAndAFailedReadWritesNothing) {
  using std::chrono::milliseconds;
  std::atomic<int> saves{0};
  std::atomic<bool> readable{true};
  auto timer = std::make_shared<ManualTimer>();
  SaveDebouncer debouncer(
      [&]() -> std::optional<WindowState> {
        if (!readable) return std::nullopt;
        return WindowState{};
      },
      [&](const WindowState&) { ++saves; }, milliseconds(600), timer);
  for (int burst = 1; burst <= 3; ++burst) {
    if (burst == 3) readable = false;
    debouncer.on_move_or_resize();
    timer->wait_for_sleep(timer->start() + milliseconds(600 * burst));
    timer->pass(milliseconds(600));
    debouncer.wait_idle();
    EXPECT_EQ(saves, std::min(burst, 2));
  }
}

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// One thread for the debouncer's whole life, however many events come; it ends with
// the debouncer, and a save that was due then is dropped.
TEST(SaveDebouncer, OneThreadForEveryEventAndNoneAfter) {
  std::atomic<int> saves{0};
  const std::size_t before = threads_of_this_process();
  {
    auto timer = std::make_shared<ManualTimer>();
    SaveDebouncer debouncer([]() -> std::optional<WindowState> { return WindowState{}; },
                            [&](const WindowState&) { ++saves; }, std::chrono::milliseconds(600), timer);
    for (int i = 0; i < 200; ++i) debouncer.on_move_or_resize();
    timer->wait_for_sleep(timer->start() + std::chrono::milliseconds(600));
    EXPECT_EQ(threads_of_this_process(), before + 1);
  }
  EXPECT_EQ(threads_of_this_process(), before);
  EXPECT_EQ(saves, 0);
}
