// The saved window geometry: file format, the restore rule and the debounced save.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// Only the last move/resize of a burst saves, `delay` after it. Each event starts a
// short-lived thread; threads share the generation counter only.
class SaveDebouncer {
 public:
  using ReadGeometry = std::function<std::optional<WindowState>()>;
  using Save = std::function<void(const WindowState&)>;
  // How a save thread waits out the delay; tests inject a clock they drive.
  using Wait = std::function<void(std::chrono::milliseconds)>;

  SaveDebouncer(ReadGeometry read, Save save, std::chrono::milliseconds delay = std::chrono::milliseconds(600),
                Wait wait = nullptr);
  void on_move_or_resize();
  std::uint64_t generation() const { return state_->generation.load(); }
  // Returns once every save thread started so far has finished.
  void wait_idle();

 private:
  struct State {
    std::atomic<std::uint64_t> generation{0};
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;  // guarded by mutex
  };
  ReadGeometry read_;
  Save save_;
  std::chrono::milliseconds delay_;
  Wait wait_;
  std::shared_ptr<State> state_;
};

}  // namespace corvella
