// The async command runtime: a dedicated thread pool, so several slow commands
// (three dispatches, probes, appends) run at once even on a 2-core machine.
#pragma once

#include <functional>

namespace corvella {

inline constexpr int kAsyncThreads = 16;

// Runs `task` on the runtime's pool; returns at once.
void run_async(std::function<void()> task);

// The device lane: a small pool apart from the one above, for commands that may wait
// seconds on hardware. Returns at once.
inline constexpr int kDeviceThreads = 4;
void run_on_device_lane(std::function<void()> task);

}  // namespace corvella
