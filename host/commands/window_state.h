// The saved window geometry: file format, the restore rule and the debounced save.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "toolbar_sizing.h"

namespace corvella {

struct WindowState {  // physical pixels
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowState&) const = default;
};

inline constexpr std::int32_t kRestoreTolerance = 20;
inline constexpr std::int32_t kRestoreRightMargin = 120;
inline constexpr std::int32_t kRestoreBottomMargin = 40;
inline constexpr std::uint32_t kRestoreMinWidth = 201;
inline constexpr std::uint32_t kRestoreMinHeight = 21;

// {"x":..,"y":..,"width":..,"height":..}: compact, keys in this order, no newline.
std::string serialize_window_state(const WindowState& state);
// nullopt for anything that is not such an object with all four keys in range.
std::optional<WindowState> parse_window_state(std::string_view text);

struct RestorePlan {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool resize = false;  // size applied only when large enough
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t monitor = 0;  // index of the monitor that took it
};
// The first monitor (in the given order) the saved top-left fits; nullopt when none.
std::optional<RestorePlan> plan_restore(const WindowState& saved, const std::vector<Monitor>& monitors);

// `<data dir>/window-state.json`, creating the folder; nullopt when it cannot be created.
std::optional<std::filesystem::path> state_path(const std::filesystem::path& data_dir);
// Replaces the file by the one replacement rule (files::replace_file); failures are silent.
void save_window_state(const std::filesystem::path& file, const WindowState& state);
// The whole file, or nullopt when missing, unreadable or implausibly large.
std::optional<std::string> read_window_state_file(const std::filesystem::path& file);

// Only the last move/resize of a burst saves, `delay` after it. One thread, owned by
// the debouncer, sleeps until a burst has been quiet for `delay`, then reads the
// geometry (the caller's `read` takes it on the thread the window lives on) and saves
// it; events only move the time the save is due.
class SaveDebouncer {
 public:
  using ReadGeometry = std::function<std::optional<WindowState>()>;
  using Save = std::function<void(const WindowState&)>;
  using Clock = std::chrono::steady_clock;

  // How the save thread keeps time; tests drive one by hand.
  class Timer {
   public:
    virtual ~Timer() = default;
    virtual Clock::time_point now() = 0;
    // Waits on `wake` (as condition_variable::wait_until, `lock` held) until
    // `deadline` or a notification; may return early.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                            Clock::time_point deadline) = 0;
  };

  SaveDebouncer(ReadGeometry read, Save save, std::chrono::milliseconds delay = std::chrono::milliseconds(600),
                std::shared_ptr<Timer> timer = nullptr);
  // Stops the thread: a save that is due is dropped, one in progress finishes first.
  ~SaveDebouncer();
  SaveDebouncer(const SaveDebouncer&) = delete;
  SaveDebouncer& operator=(const SaveDebouncer&) = delete;

  void on_move_or_resize();
  std::uint64_t generation() const { return generation_.load(); }
  // Returns once no save is due or running.
  void wait_idle();

 private:
  void run();

  ReadGeometry read_;
  Save save_;
  std::chrono::milliseconds delay_;
  std::shared_ptr<Timer> timer_;
  std::atomic<std::uint64_t> generation_{0};
  std::mutex mutex_;
  std::condition_variable wake_;          // the thread: an event came, or stop
  std::condition_variable idle_;          // wait_idle
  std::optional<Clock::time_point> due_;  // guarded by mutex_, as are the two below
  bool saving_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace corvella
