// Streamed dispatch cancelled before the connection, mid-stream and after the end, and
// a thousand cancelled streams that leave no thread, socket or entry behind.
#include "stream_dispatch_fixture.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

using namespace stream_dispatch_test;

TEST(StreamDispatch, CancelledBeforeTheConnectionNothingIsSent) {
  Listener listener;
  MapKeys keys;
  auto signal = std::make_shared<CancelSignal>();
  // Cancelled before either call begins, so both have to notice it without having opened a
  // connection.
  signal->cancel();
  Collected got;
  CloudSettings settings;
  settings.openai_base_url = "http://127.0.0.1:" + std::to_string(listener.port());
  auto result = corvella::dispatch_agent_request(cloud("openai", got.hooks(signal)), keys, settings);
  EXPECT_EQ(result.error(), "Request cancelled");
  auto local_result = corvella::dispatch_local_request(local("ollama", listener.port(), got.hooks(signal)));
  EXPECT_EQ(local_result.error(), "Request cancelled");
  // One check covers both calls, since the cloud call's base URL points at this listener as well.
  EXPECT_FALSE(listener.touched());
}

TEST(StreamDispatch, CancelledMidStreamTheConnectionClosesAndTheCallSaysSo) {
  for (const bool cloud_call : {true, false}) {
    SCOPED_TRACE(cloud_call ? "cloud" : "local");
    StandIn stand_in;
    stand_in.body = chat_sse();
    // The index just past the first blank line, so exactly one whole event is sent at first and
    // one delta can reach the hooks.
    stand_in.send_first = stand_in.body.find("\n\n") + 2;
    stand_in.end = StandIn::End::Trickle;
    MapKeys keys;
    Collected got;
    auto signal = std::make_shared<CancelSignal>();
    // A placeholder that the thread overwrites. It may be read only after the join, which also
    // makes the thread's writes visible here.
    Expected<DispatchResult> result = Failure{"not run"};
    std::thread call([&] {
      // A limit well short of the default: a cancel that is not heard ends as a time-out.
      const HttpLimits limits{10s, 16 * 1024 * 1024};
      result =
          cloud_call
              ? corvella::dispatch_agent_request(cloud("openai", got.hooks(signal)), keys, stand_in.settings(), limits)
              : corvella::dispatch_local_request(local("vllm", stand_in.server.port(), got.hooks(signal)), limits);
    });
    // Waits for the first delta, so that the cancel falls in the middle of the stream and not
    // before it.
    got.wait_for_any();
    signal->cancel();
    call.join();
    EXPECT_EQ(result.error(), "Request cancelled");
    EXPECT_EQ(got.text, "Hel");
    // The stand-in sees its connection go (its next write fails).
    for (int i = 0; i < 2500 && stand_in.left == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(stand_in.left, 1);
  }
}

TEST(StreamDispatch, CancelAfterTheEndFindsNothingAndTheAnswerStands) {
  StandIn stand_in;
  stand_in.body = chat_sse();
  corvella::StreamRegistry registry;
  auto signal = registry.open("s1");
  Collected got;
  auto result = corvella::dispatch_local_request(local("lmstudio", stand_in.server.port(), got.hooks(signal)));
  // close() tells whether the stream was cancelled. Here it was not, and the id is gone
  // afterwards, so the later cancel() finds nothing to act on.
  EXPECT_FALSE(registry.close("s1", signal));
  expect_answer(result, got);
  EXPECT_FALSE(registry.cancel("s1"));
}

// For /proc/self/fd the count includes the descriptor that the iterator itself holds open. As it
// is in each count, comparisons still come out right.
std::size_t entries(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(StreamDispatch, AThousandCancelledStreamsLeaveNothingBehind) {
  StandIn stand_in;
  stand_in.body = chat_sse();
  stand_in.send_first = stand_in.body.find("\n\n") + 2;
  stand_in.end = StandIn::End::Trickle;
  stand_in.record = false;
  corvella::StreamRegistry registry;

  // The canceller: a thread of its own, as the page's cancel comes from the main thread.
  std::mutex mutex;
  std::condition_variable cv;
  std::string pending;
  bool stop = false;
  std::thread canceller([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      // The condition is checked under the lock before each wait, so an id or a stop set before
      // this thread got here is not missed, and a spurious wake-up does no harm.
      cv.wait(lock, [&] { return stop || !pending.empty(); });
      if (stop) return;
      registry.cancel(pending);
      pending.clear();
    }
  });

  auto one = [&](int i) {
    const std::string id = "s-" + std::to_string(i);
    auto signal = registry.open(id);
    // Only the first delta asks for the cancel; `asked` keeps later ones from queuing the same id
    // again. The id is copied, so the hook does not depend on the local variable.
    StreamHooks hooks{[&, id, asked = false](const StreamDelta&) mutable {
                        if (asked) return;
                        asked = true;
                        std::lock_guard lock(mutex);
                        pending = id;
                        cv.notify_all();
                      },
                      signal};
    auto result = corvella::dispatch_local_request(local("lmstudio", stand_in.server.port(), std::move(hooks)));
    // A round counts only if the registry and the call agree: the signal was cancelled and the
    // call failed for that very reason.
    const bool cancelled = registry.close(id, signal);
    return cancelled && !result.ok() && result.error() == "Request cancelled";
  };
  ASSERT_TRUE(one(-1));  // warm-up: the server's pool, libcurl's global state
  // Gives the server up to 500 ms to drop the warm-up connection, which would otherwise be counted
  // in the baseline below.
  for (int i = 0; i < 50 && stand_in.left < 1; ++i) std::this_thread::sleep_for(10ms);

  // The server's side winds down after the call has returned, so this polls for up to 5 s. It does
  // not fail by itself; the exact comparisons after it decide.
  auto settle = [&](std::size_t fds, std::size_t threads) {
    for (int i = 0; i < 500; ++i) {
      if (entries("/proc/self/fd") <= fds && entries("/proc/self/task") <= threads) return;
      std::this_thread::sleep_for(10ms);
    }
  };
  const std::size_t fds = entries("/proc/self/fd");
  const std::size_t threads = entries("/proc/self/task");
#ifdef __GLIBC__
  // Bytes in use on the heap. The 256 KiB allowed on top at the end come to about 262 bytes for
  // each of the 1000 streams.
  const std::size_t heap = mallinfo2().uordblks;
#endif
  int cancelled = 0;
  // The rounds run one after another, so `pending` has to hold no more than one id at a time.
  for (int i = 0; i < 1000; ++i) cancelled += one(i) ? 1 : 0;
  EXPECT_EQ(cancelled, 1000);
  EXPECT_EQ(registry.in_flight(), 0u);
  settle(fds, threads);
  EXPECT_EQ(entries("/proc/self/fd"), fds);
  EXPECT_EQ(entries("/proc/self/task"), threads);
#ifdef __GLIBC__
  // What 1000 streams would hold if each left even a few hundred bytes.
  EXPECT_LT(mallinfo2().uordblks, heap + 256 * 1024);
#endif
  {
    // Set under the mutex, so the canceller cannot test the condition, miss the change and then
    // sleep through the notification.
    std::lock_guard lock(mutex);
    stop = true;
  }
  cv.notify_all();
  // Joined before the function returns, because the thread uses the mutex, the registry and other
  // locals by reference.
  canceller.join();
}

}  // namespace
