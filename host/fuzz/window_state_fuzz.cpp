// libFuzzer target for the saved window-state file and the restore rule applied to
// what it gives. Input: the file's text, then optionally a NUL byte and monitors of
// 16 bytes each (x, y, width, height in native byte order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "window_state.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvella;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);

  const auto state = parse_window_state(text);
  if (!state) return 0;
  // What is written reads back as itself.
  const std::string written = serialize_window_state(*state);
  require(parse_window_state(written) == state);

  std::vector<Monitor> monitors;
  if (nul != std::string_view::npos) {
    for (std::size_t at = nul + 1; at + 16 <= size && monitors.size() < 8; at += 16) {
      Monitor m;
      std::memcpy(&m.x, data + at, 4);
      std::memcpy(&m.y, data + at + 4, 4);
      std::memcpy(&m.width, data + at + 8, 4);
      std::memcpy(&m.height, data + at + 12, 4);
      monitors.push_back(m);
    }
  }
  const auto plan = plan_restore(*state, monitors);
  if (!plan) return 0;
  require(plan->monitor < monitors.size());
  require(plan->x == state->x && plan->y == state->y && plan->width == state->width && plan->height == state->height);
  require(plan->resize == (state->width >= kRestoreMinWidth && state->height >= kRestoreMinHeight));
  // The monitor that took it is the first whose area, widened by the tolerance, holds
  // the saved top-left corner.
  for (std::size_t i = 0; i <= plan->monitor; ++i) {
    const Monitor& m = monitors[i];
    const std::int64_t x = state->x, y = state->y;
    const bool fits = x >= std::int64_t{m.x} - kRestoreTolerance && y >= std::int64_t{m.y} - kRestoreTolerance &&
                      x <= std::int64_t{m.x} + m.width - kRestoreRightMargin &&
                      y <= std::int64_t{m.y} + m.height - kRestoreBottomMargin;
    require(fits == (i == plan->monitor));
  }
  return 0;
}
