// The talkback state machine with a scripted audio input: every start and stop text,
// the sample conversions, and no stream left open after any path.
#include <gtest/gtest.h>

#include <future>

#include "fake_audio_input.h"

namespace corvella::talkback {
namespace {

using namespace std::chrono_literals;
using testing::bytes_of;
using testing::FakeAudioInput;
using testing::FakeScript;

// Drives TalkbackState through starts, stops, failures and races against a scripted audio input,
// and checks the error texts, the samples and the number of open streams. A test fills a script,
// builds a state on it and keeps a shared handle on the input, so the stream count can still be
// read while a thread is held or after the state is gone. That count rises when the fake stream is
// constructed and falls when it is destroyed, so zero means that no thread still owns one. Tests
// of a stuck device hold the stream's start on a promise and release it later.
constexpr const char* kNoMicrophone = "No microphone detected — plug one in and try again.";
constexpr const char* kNoAudio = "No audio captured — try holding the button a little longer.";

// The input is declared before the state because members are initialized in that order and the
// state is built from it. The two limits bound how long a start waits for the device to report and
// then for its thread to end.
struct Rig {
  std::shared_ptr<FakeAudioInput> input;
  TalkbackState state;
  explicit Rig(FakeScript script, std::chrono::milliseconds limit = 3s,
               std::chrono::milliseconds thread_end_limit = 500ms)
      : input(std::make_shared<FakeAudioInput>(std::move(script))), state(input, limit, thread_end_limit) {}
};

// Runs `f` and says how long it took.
template <class F>
auto timed(F f) {
  const auto started = std::chrono::steady_clock::now();
  // The result is stored before the clock is read again, so the time covers the whole call.
  auto result = f();
  return std::pair{std::move(result), std::chrono::steady_clock::now() - started};
}

// Whatever is not set here keeps the script's defaults: a device is present, nothing fails and
// nothing is delayed. The fake delivers the blocks inside the stream's start, so a test may stop
// right after a successful start and still expect every sample.
FakeScript with_blocks(DeviceFormat format, std::vector<std::vector<std::byte>> blocks) {
  FakeScript script;
  script.format = format;
  script.blocks = std::move(blocks);
  return script;
}

TEST(Recorder, FailedStartsGiveTheirTextAndLeaveNothingRunning) {
  struct Case {
    const char* name;
    FakeScript script;
    std::string expected;
  };
  // Each case starts from a working default script and changes one thing, so the expected text can
  // only come from that change.
  auto script = [](auto change) {
    FakeScript s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"no device", script([](FakeScript& s) { s.has_device = false; }), kNoMicrophone},
      {"configuration unreadable", script([](FakeScript& s) { s.format.reset(); }), kNoMicrophone},
      {"I32", script([](FakeScript& s) { s.format->sample_format = SampleFormat::I32; }),
       "Unsupported microphone format: I32"},
      {"U8", script([](FakeScript& s) { s.format->sample_format = SampleFormat::U8; }),
       "Unsupported microphone format: U8"},
      {"F64", script([](FakeScript& s) { s.format->sample_format = SampleFormat::F64; }),
       "Unsupported microphone format: F64"},
      {"unknown format", script([](FakeScript& s) { s.format->sample_format = SampleFormat::Unknown; }),
       "Unsupported microphone format: Unknown"},
      {"open fails", script([](FakeScript& s) { s.open_error = "device busy"; }),
       "Could not open microphone: device busy"},
      {"start fails", script([](FakeScript& s) { s.start_error = "stream refused"; }),
       "Could not start microphone: stream refused"},
      {"backend throws before reporting", script([](FakeScript& s) { s.device_throws = true; }),
       "Microphone did not respond in time."},
  };
  for (const auto& c : cases) {
    // A new rig for each case keeps one failure from affecting the next.
    Rig rig(c.script);
    auto started = rig.state.start();
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.expected) << c.name;
    EXPECT_FALSE(rig.state.recording()) << c.name;
    EXPECT_EQ(rig.input->open_streams, 0) << c.name;
    // A failed start has to leave the state idle, so a stop afterwards finds nothing to stop.
    auto stopped = rig.state.stop();
    ASSERT_FALSE(stopped) << c.name;
    EXPECT_EQ(stopped.error(), "Not recording") << c.name;
  }
}

TEST(Recorder, ADeviceThatNeverReportsTimesOutAndItsThreadEnds) {
  FakeScript script;
  // The start gives up after 50 ms but then waits up to the default 500 ms for its thread. The
  // device appears at 300 ms, within that second wait, so the thread has ended when start returns.
  script.device_delay = 300ms;
  Rig rig(script, 50ms);
  auto started = rig.state.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Microphone did not respond in time.");
  // start returns only after its thread ended: the late device was opened and closed.
  EXPECT_EQ(rig.input->open_streams, 0);
  EXPECT_FALSE(rig.state.recording());
}

TEST(Recorder, StopWithoutStartAndASecondStopAreNotRecording) {
  Rig rig(with_blocks({16000, 1, SampleFormat::F32}, {bytes_of(std::vector<float>{0.5f})}));
  EXPECT_EQ(rig.state.stop().error(), "Not recording");
  ASSERT_TRUE(rig.state.start());
  // One captured sample is enough for a stop to succeed.
  EXPECT_TRUE(rig.state.stop());
  EXPECT_EQ(rig.state.stop().error(), "Not recording");
}

TEST(Recorder, StartWhileRecordingLeavesTheRecordingAlone) {
  Rig rig(with_blocks({48000, 2, SampleFormat::F32}, {bytes_of(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f})}));
  ASSERT_TRUE(rig.state.start());
  auto again = rig.state.start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Already recording");
  // Still one stream: the refused start neither opened a second one nor closed the first.
  EXPECT_EQ(rig.input->open_streams, 1);
  auto recording = rig.state.stop();
  ASSERT_TRUE(recording) << recording.error();
  // Samples stay interleaved and are not mixed down: four values at two channels are two frames,
  // returned as four values.
  EXPECT_EQ(recording->samples, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(recording->format.sample_rate, 48000u);
  EXPECT_EQ(recording->format.channels, 2u);
  EXPECT_EQ(rig.input->open_streams, 0);
}

TEST(Recorder, NothingCapturedFailsAndTheStateIsIdleAgain) {
  Rig rig(with_blocks({16000, 1, SampleFormat::F32}, {}));
  ASSERT_TRUE(rig.state.start());
  auto stopped = rig.state.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kNoAudio);
  EXPECT_FALSE(rig.state.recording());
  EXPECT_EQ(rig.input->open_streams, 0);
  // This second recording is not stopped here; destroying the rig ends it.
  EXPECT_TRUE(rig.state.start());  // a new recording may start
}

TEST(Recorder, AFailureWhileRecordingIsRecordingThreadFailed) {
  // A sample is captured before the failure, so the error expected below cannot be the one for an
  // empty recording.
  FakeScript script = with_blocks({16000, 1, SampleFormat::F32}, {bytes_of(std::vector<float>{0.5f})});
  script.wait_throws = true;
  Rig rig(script);
  ASSERT_TRUE(rig.state.start());
  while (rig.input->waits == 0) std::this_thread::yield();  // the failure has happened
  auto stopped = rig.state.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Recording thread failed");
  EXPECT_EQ(rig.input->open_streams, 0);
  EXPECT_FALSE(rig.state.recording());
}

TEST(Recorder, SamplesAreConvertedByFormat) {
  {
    // Values beyond -1 to 1 and very small ones are included to show that float input is neither
    // clipped nor rounded.
    const std::vector<float> floats{0.0f, -1.5f, 2.0f, 1e-7f};
    // Two blocks of four samples and one sample must be joined in the order of delivery, giving
    // five.
    Rig rig(with_blocks({44100, 1, SampleFormat::F32}, {bytes_of(floats), bytes_of(std::vector<float>{0.25f})}));
    ASSERT_TRUE(rig.state.start());
    auto recording = rig.state.stop();
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->samples, (std::vector<float>{0.0f, -1.5f, 2.0f, 1e-7f, 0.25f}));  // unchanged
  }
  {
    // The divisor is 32767, so the largest value becomes exactly 1.0 while -32768 becomes about
    // -1.00003, slightly below -1, and is not clamped.
    const std::vector<std::int16_t> ints{32767, -32768, 0, 16384, -1};
    Rig rig(with_blocks({16000, 1, SampleFormat::I16}, {bytes_of(ints)}));
    ASSERT_TRUE(rig.state.start());
    auto recording = rig.state.stop();
    ASSERT_TRUE(recording);
    ASSERT_EQ(recording->samples.size(), 5u);
    EXPECT_EQ(recording->samples[0], 1.0f);
    EXPECT_LT(recording->samples[1], -1.0f);
    EXPECT_FLOAT_EQ(recording->samples[1], -32768.0f / 32767.0f);
    EXPECT_EQ(recording->samples[2], 0.0f);
    EXPECT_FLOAT_EQ(recording->samples[3], 16384.0f / 32767.0f);
    EXPECT_FLOAT_EQ(recording->samples[4], -1.0f / 32767.0f);
  }
}

TEST(Recorder, UnusualFormatsAndSizesReachTranscriptionAndFailThere) {
  // The folder is not expected to exist, so each transcription ends at the missing model file.
  const auto missing = std::filesystem::temp_directory_path() / "corvella-no-such-folder" / kSpeechModelFile;
  struct Case {
    const char* name;
    DeviceFormat format;
    std::size_t samples;
  };
  // The sizes are sample counts over all channels: 255 * 4 is four frames of 255 channels, and
  // 3840 at 192 kHz stereo is 10 ms. The last case is 28.8 million samples.
  const Case cases[] = {
      {"one sample", {16000, 1, SampleFormat::F32}, 1},
      {"one sample at 48 kHz", {48000, 1, SampleFormat::F32}, 1},
      {"channel count 0", {16000, 0, SampleFormat::F32}, 320},
      {"channel count 255", {16000, 255, SampleFormat::F32}, 255 * 4},
      {"8 kHz", {8000, 1, SampleFormat::F32}, 800},
      {"192 kHz", {192000, 2, SampleFormat::F32}, 3840},
      {"30 minutes at 16 kHz", {16000, 1, SampleFormat::F32}, 30u * 60u * 16000u},
  };
  for (const auto& c : cases) {
    Rig rig(with_blocks(c.format, {bytes_of(std::vector<float>(c.samples, 0.125f))}));
    ASSERT_TRUE(rig.state.start()) << c.name;
    auto recording = rig.state.stop();
    ASSERT_TRUE(recording) << c.name << ": " << recording.error();
    EXPECT_EQ(recording->samples.size(), c.samples) << c.name;
    EXPECT_EQ(recording->format.channels, c.format.channels) << c.name;
    // The model error, and not one about the format, shows that the recorder passes odd rates and
    // channel counts on without judging them.
    auto text = transcribe_recording(std::move(*recording), missing);
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error(), "Failed to load speech model: no model file at " + missing.string()) << c.name;
  }
}

TEST(Recorder, StopsRacingStartsNeverLeaveAStreamOpen) {
  FakeScript script = with_blocks({16000, 1, SampleFormat::F32}, {bytes_of(std::vector<float>{0.5f})});
  // The short delay keeps the start in progress for a while, so that a stop is more likely to meet
  // it halfway.
  script.device_delay = 2ms;
  Rig rig(script);
  for (int round = 0; round < 30; ++round) {
    auto starting = std::async(std::launch::async, [&] { return rig.state.start(); });
    auto stopping = std::async(std::launch::async, [&] { return rig.state.stop(); });
    auto started = starting.get();
    auto stopped = stopping.get();
    ASSERT_TRUE(started) << started.error();
    if (stopped) {
      EXPECT_EQ(stopped->samples, std::vector<float>{0.5f});  // the stop came after the start
    } else {
      EXPECT_EQ(stopped.error(), "Not recording");  // … or before it
      // When the stop came first the recording is still running; without this second stop the next
      // round's start would be refused.
      ASSERT_TRUE(rig.state.stop());
    }
    EXPECT_FALSE(rig.state.recording());
    EXPECT_EQ(rig.input->open_streams, 0);
  }
}

// A device that never lets a stream start (the audio system holds the thread): every
// wait is bounded, nothing piles up behind it, and once it lets go all is as before.
TEST(Recorder, ADeviceHeldInStreamStartHoldsUpNoCall) {
  std::promise<void> release;
  FakeScript script = with_blocks({16000, 1, SampleFormat::F32}, {bytes_of(std::vector<float>{0.5f})});
  // The future is shared because the script holding it is copied into the rig.
  script.start_held = release.get_future().share();
  Rig rig(script, 200ms, 100ms);

  auto [first, took] = timed([&] { return rig.state.start(); });
  EXPECT_EQ(first.error(), "Microphone did not respond in time.");
  EXPECT_GE(took, 200ms);
  // 200 ms for the report and 100 ms for the thread's end, with 250 ms of slack for a busy
  // machine, make 550 ms.
  EXPECT_LT(took, 200ms + 100ms + 250ms);  // the report limit and the end limit, no more
  EXPECT_EQ(rig.input->open_streams, 1);   // the held thread still has its stream

  // While that thread is held, a start answers at once and makes no second thread.
  auto [again, again_took] = timed([&] { return rig.state.start(); });
  EXPECT_EQ(again.error(), "Microphone did not respond in time.");
  // Far below the 200 ms report limit, so this start cannot have waited for the device.
  EXPECT_LT(again_took, 50ms);
  auto [stopped, stop_took] = timed([&] { return rig.state.stop(); });
  EXPECT_EQ(stopped.error(), "Not recording");
  EXPECT_LT(stop_took, 50ms);
  EXPECT_EQ(rig.input->open_streams, 1);

  // Let go: the thread sees it was stopped, closes its stream and ends; the next start records.
  release.set_value();
  // The thread ends in its own time, so the count is polled for about one second at most.
  for (int i = 0; i < 200 && rig.input->open_streams > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rig.input->open_streams, 0);
  // The released future stays ready, so this stream's start is not held again.
  ASSERT_TRUE(rig.state.start());
  auto recording = rig.state.stop();
  ASSERT_TRUE(recording) << recording.error();
  // Exactly one sample: the block that the abandoned stream delivered after its release must not
  // turn up in the new recording.
  EXPECT_EQ(recording->samples, std::vector<float>{0.5f});
}

// While a start waits for its device the state is not locked: other calls answer at
// once, and a stop waits for that start only, then stops what it started.
TEST(Recorder, AStartWaitingForItsDeviceHoldsNoLock) {
  std::promise<void> release;
  FakeScript script = with_blocks({16000, 1, SampleFormat::F32}, {bytes_of(std::vector<float>{0.25f})});
  script.start_held = release.get_future().share();
  // The report limit is long enough that the start does not time out while the checks below run.
  Rig rig(script, 5s);

  auto starting = std::async(std::launch::async, [&] { return rig.state.start(); });
  while (rig.input->open_streams == 0) std::this_thread::yield();  // the start now waits on the device
  auto [busy, busy_took] = timed([&] { return rig.state.recording(); });
  // A start in progress does not count as recording yet, though it already makes a second start
  // fail.
  EXPECT_FALSE(busy);
  EXPECT_LT(busy_took, 50ms);
  auto [again, again_took] = timed([&] { return rig.state.start(); });
  EXPECT_EQ(again.error(), "Already recording");
  EXPECT_LT(again_took, 50ms);

  auto stopping = std::async(std::launch::async, [&] { return rig.state.stop(); });
  // Still unfinished after 100 ms, the stop has not answered "Not recording"; it must be waiting
  // for the outcome of the start.
  EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout);  // waits for the start
  release.set_value();
  ASSERT_TRUE(starting.get());
  auto recording = stopping.get();
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(recording->samples, std::vector<float>{0.25f});
  EXPECT_FALSE(rig.state.recording());
  EXPECT_EQ(rig.input->open_streams, 0);
}

TEST(Recorder, DestroyingTheStateLeavesAHeldThreadBehindInBoundedTime) {
  std::promise<void> release;
  FakeScript script = with_blocks({16000, 1, SampleFormat::F32}, {});
  script.start_held = release.get_future().share();
  auto input = std::make_shared<FakeAudioInput>(script);
  const auto started = std::chrono::steady_clock::now();
  {
    TalkbackState state(input, 50ms, 50ms);
    EXPECT_FALSE(state.start());
  }
  // The bound covers both the failed start, with its two limits of 50 ms, and the destructor,
  // while the device is still held.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  release.set_value();  // the thread left behind ends by itself
  for (int i = 0; i < 200 && input->open_streams > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(input->open_streams, 0);
}

TEST(Recorder, DestroyingTheStateStopsARecording) {
  auto input = std::make_shared<FakeAudioInput>(with_blocks({16000, 1, SampleFormat::F32}, {}));
  {
    TalkbackState state(input);
    ASSERT_TRUE(state.start());
    EXPECT_EQ(input->open_streams, 1);
  }
  // There is no polling here: the destructor itself has to wait until the thread has closed its
  // stream.
  EXPECT_EQ(input->open_streams, 0);
}

}  // namespace
}  // namespace corvella::talkback
