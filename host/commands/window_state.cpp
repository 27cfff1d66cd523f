#include "window_state.h"

#include "file_io.h"

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <thread>

namespace corvella {

namespace {

constexpr std::uintmax_t kMaxStateFileBytes = 64 * 1024;

template <typename T>
std::optional<T> integer_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    return std::nullopt;
  return static_cast<T>(v);
}

}  // namespace

std::string serialize_window_state(const WindowState& s) {
  std::ostringstream out;
  out << "{\"x\":" << s.x << ",\"y\":" << s.y << ",\"width\":" << s.width << ",\"height\":" << s.height << "}";
  return out.str();
}

std::optional<WindowState> parse_window_state(std::string_view text) {
  auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto x = integer_field<std::int32_t>(doc, "x");
  auto y = integer_field<std::int32_t>(doc, "y");
  auto w = integer_field<std::uint32_t>(doc, "width");
  auto h = integer_field<std::uint32_t>(doc, "height");
  if (!x || !y || !w || !h) return std::nullopt;
  return WindowState{*x, *y, *w, *h};
}

std::optional<RestorePlan> plan_restore(const WindowState& saved, const std::vector<Monitor>& monitors) {
  // 64-bit sums: a monitor at the far end of the coordinate range must not wrap.
  const std::int64_t x = saved.x, y = saved.y;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    const std::int64_t mx = m.x, my = m.y, mw = m.width, mh = m.height;
    if (x >= mx - kRestoreTolerance && y >= my - kRestoreTolerance && x <= mx + mw - kRestoreRightMargin &&
        y <= my + mh - kRestoreBottomMargin) {
      RestorePlan plan{saved.x, saved.y, false, saved.width, saved.height, i};
      plan.resize = saved.width >= kRestoreMinWidth && saved.height >= kRestoreMinHeight;
      return plan;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> state_path(const std::filesystem::path& data_dir) {
  if (data_dir.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec || !std::filesystem::is_directory(data_dir, ec)) return std::nullopt;
  return data_dir / "window-state.json";
}

void save_window_state(const std::filesystem::path& file, const WindowState& state) {
  (void)files::replace_file(file, serialize_window_state(state));  // failures are silent
}

std::optional<std::string> read_window_state_file(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxStateFileBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

namespace {

class SteadyTimer final : public SaveDebouncer::Timer {
 public:
  SaveDebouncer::Clock::time_point now() override { return SaveDebouncer::Clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  SaveDebouncer::Clock::time_point deadline) override {
    wake.wait_until(lock, deadline);
  }
};

}  // namespace

SaveDebouncer::SaveDebouncer(ReadGeometry read, Save save, std::chrono::milliseconds delay,
                             std::shared_ptr<Timer> timer)
    : read_(std::move(read)),
      save_(std::move(save)),
      delay_(delay),
      timer_(timer ? std::move(timer) : std::make_shared<SteadyTimer>()),
      thread_([this] { run(); }) {}

SaveDebouncer::~SaveDebouncer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SaveDebouncer::on_move_or_resize() {
  {
    std::lock_guard lock(mutex_);
    due_ = timer_->now() + delay_;
    ++generation_;
  }
  wake_.notify_all();
}

void SaveDebouncer::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !due_ && !saving_; });
}

void SaveDebouncer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!due_) {
      idle_.notify_all();
      wake_.wait(lock);
    } else if (timer_->now() < *due_) {
      timer_->wait_until(lock, wake_, *due_);
    } else {
      due_.reset();
      saving_ = true;
      lock.unlock();
      if (auto geometry = read_()) save_(*geometry);
      lock.lock();
      saving_ = false;
    }
  }
}

}  // namespace corvella
