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

// A clock the test drives: save threads wait in it until the test lets time pass.
class ManualClock {
 public:
  SaveDebouncer::Wait waiter() {
    return [this](std::chrono::milliseconds) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return passed_; });
    };
  }
  void wait_until_waiting(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= n; });
  }
  void pass() {
    std::lock_guard lock(mutex_);
    passed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool passed_ = false;
};

TEST(SaveDebouncer, OnlyTheLastEventOfABurstSaves) {
  std::mutex m;
  std::vector<WindowState> saved;
  std::atomic<int> x{0};
  ManualClock clock;
  SaveDebouncer debouncer(
      [&]() -> std::optional<WindowState> {
        return WindowState{x.load(), 0, 300, 40};
      },
      [&](const WindowState& s) {
        std::lock_guard lock(m);
        saved.push_back(s);
      },
      std::chrono::milliseconds(600), clock.waiter());
  // A drag: every event comes before the delay after the previous one has passed.
  for (int i = 1; i <= 30; ++i) {
    x = i;
    debouncer.on_move_or_resize();
  }
  EXPECT_EQ(debouncer.generation(), 30u);
  clock.wait_until_waiting(30);
  clock.pass();
  debouncer.wait_idle();
  std::lock_guard lock(m);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].x, 30);
}

TEST(SaveDebouncer, ASeparateBurstSavesAgainAndAFailedReadWritesNothing) {
  std::atomic<int> saves{0};
  std::atomic<bool> readable{true};
  ManualClock clock;
  clock.pass();  // each burst's delay is over as soon as it is waited for
  SaveDebouncer debouncer(
      [&]() -> std::optional<WindowState> {
        if (!readable) return std::nullopt;
        return WindowState{};
      },
      [&](const WindowState&) { ++saves; }, std::chrono::milliseconds(600), clock.waiter());
  debouncer.on_move_or_resize();
  debouncer.wait_idle();
  EXPECT_EQ(saves, 1);
  debouncer.on_move_or_resize();
  debouncer.wait_idle();
  EXPECT_EQ(saves, 2);
  readable = false;
  debouncer.on_move_or_resize();
  debouncer.wait_idle();
  EXPECT_EQ(saves, 2);
}
