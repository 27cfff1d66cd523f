// What window commands need from the window shell. The Qt window implements it; the
// CLI has none. Methods may be called from any thread; a failure throws
// CommandFailure carrying the shell's description.
#pragma once

#include <optional>

#include "toolbar_sizing.h"

namespace corvella {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // The monitor the window is on now; nullopt when the shell knows none.
  virtual std::optional<Monitor> current_monitor() = 0;
  virtual void set_inner_size(LogicalSize size) = 0;
  virtual void start_resize() = 0;
};

}  // namespace corvella
