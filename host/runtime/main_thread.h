// Work handed to the main thread from any other thread (async commands, save
// threads, the bridge's answers). Once the event loop has ended nothing more is
// posted, so no thread reaches into an application that is being torn down.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace corvella {

inline constexpr std::chrono::seconds kMainThreadLimit{10};

// Queues `task` on the main thread; false when there is no application or it is ending.
bool post_to_main(std::function<void()> task);

// True on the main thread of a running application.
bool on_main_thread_now();

// Refuses every later post; called once the event loop has returned.
void stop_posting_to_main();

// Runs `f` on the main thread and waits up to `limit` for its value. Empty when the
// application is ending or the main thread did not answer in time. Exceptions of `f`
// reach the caller.
template <typename F>
auto run_on_main(F f, std::chrono::milliseconds limit = kMainThreadLimit) -> std::optional<decltype(f())> {
  using R = decltype(f());
  static_assert(!std::is_void_v<R>, "return a value, e.g. true, so the caller can tell it ran");
  if (on_main_thread_now()) return f();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto result = task->get_future();
  if (!post_to_main([task] { (*task)(); })) return std::nullopt;
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace corvella
