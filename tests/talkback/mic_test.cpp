// Recording a real microphone through Qt Multimedia. The microphone is a private
// PulseAudio's pipe source (with-virtual-mic.sh); the test speaks into it by writing
// espeak-ng speech into the source's FIFO in real time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "async_runtime.h"
#include "command_router.h"
#include "command_table.h"
#include "process.h"
#include "qt_audio_input.h"
#include "speech.h"
#include "talkback.h"

namespace corvella::talkback {
namespace {

using namespace std::chrono_literals;

// Records from a virtual microphone through the Qt audio input and checks what comes back, first
// on a TalkbackState directly and then as named commands through the router. Both of those tests
// skip when the environment names no FIFO, and the test for a machine with no audio server skips
// unless its own variable is set. The order of calls matters: recording has to be running before
// samples are written into the FIFO, and the stop comes after the writing.
const char* fifo_path() { return std::getenv("CORVELLA_VMIC_FIFO"); }

// Writes `samples` into the virtual microphone at 16 kHz pace, 20 ms at a time. The
// pipe source reads only while something records, so call this once recording runs.
void speak_into_microphone(const std::vector<std::int16_t>& samples) {
  const int fd = ::open(fifo_path(), O_WRONLY);
  // A fatal assertion needs a function returning void and leaves only this helper, not the test
  // that called it.
  ASSERT_GE(fd, 0);
  constexpr std::size_t kChunk = 320;  // 20 ms
  auto next = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < samples.size(); at += kChunk) {
    // The last chunk may be short: 500 samples go out as 320 and then 180.
    const std::size_t n = std::min(kChunk, samples.size() - at);
    const char* bytes = reinterpret_cast<const char*>(samples.data() + at);
    std::size_t left = n * sizeof(std::int16_t);
    // A write to a pipe may take fewer bytes than offered, so the pointer and the count move on
    // together until the chunk, 640 bytes when full, is through.
    while (left > 0) {
      const ssize_t written = ::write(fd, bytes, left);
      ASSERT_GT(written, 0);
      bytes += written;
      left -= static_cast<std::size_t>(written);
    }
    // The deadline moves by a fixed step from the previous deadline, not from the current time, so
    // time spent in write does not add up. 16000 samples make 50 chunks, which take one second.
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  ::close(fd);
}

std::vector<std::int16_t> speech_with_silence() {
  std::vector<std::int16_t> samples(3200, 0);  // 0.2 s of silence first
  const auto speech = testing::speak("channel two pause");
  samples.insert(samples.end(), speech.begin(), speech.end());
  samples.resize(samples.size() + 4800, 0);  // and 0.3 s after
  return samples;
}

// Silence here is exactly zero, so no threshold is needed. When no sample differs from zero the
// result is the size, which callers can tell from a real index.
std::size_t first_sound(const std::vector<float>& samples) {
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (std::fabs(samples[i]) > 0.0f) return i;
  return samples.size();
}

TEST(VirtualMicrophone, RecordsWhatTheMicrophoneHears) {
  if (!fifo_path()) GTEST_SKIP() << "No virtual microphone: run through tests/talkback/with-virtual-mic.sh";
  const auto said = speech_with_silence();
  // With no speech at all the padding alone gives 3200 + 4800 = 8000 samples, so this bound fails
  // if the speech tools produced nothing.
  ASSERT_GT(said.size(), 16000u) << "espeak-ng or sox failed";

  TalkbackState state(make_qt_audio_input());
  auto started = state.start();
  ASSERT_TRUE(started) << started.error();
  speak_into_microphone(said);
  // Audio still on its way from the FIFO to the recorder gets time to arrive before the stop.
  std::this_thread::sleep_for(300ms);
  auto recording = state.stop();
  ASSERT_TRUE(recording) << recording.error();

  EXPECT_EQ(recording->format.sample_rate, 16000u);
  EXPECT_EQ(recording->format.channels, 1u);
  // Int16 samples divided by 32767: what arrived is exactly what was said.
  const auto expected = testing::to_float(said);
  // The recording may hold a different amount of leading silence than what was written, so both
  // sides are lined up on their first non-zero sample.
  const std::size_t heard_at = first_sound(recording->samples), said_at = first_sound(expected);
  ASSERT_LT(heard_at, recording->samples.size()) << "only silence arrived";
  const std::size_t spoken = expected.size() - said_at;
  const std::size_t compared = std::min(spoken, recording->samples.size() - heard_at);
  // Only the overlap is compared, so a very short recording could match by accident; of 10000
  // spoken samples more than 9000 must have arrived.
  EXPECT_GT(compared, spoken * 9 / 10) << "most of the speech should have arrived";
  // Differences are counted and checked once, so a bad recording gives one number and not
  // thousands of failures.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < compared; ++i)
    if (recording->samples[heard_at + i] != expected[said_at + i]) ++differing;
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(state.stop().error(), "Not recording");
}

TEST(VirtualMicrophone, CommandsThroughTheRouter) {
  if (!fifo_path()) GTEST_SKIP() << "No virtual microphone: run through tests/talkback/with-virtual-mic.sh";
  // The folder is new and holds no model, so a stop that did capture audio has to fail at loading
  // the model. The process id keeps parallel runs apart.
  const auto resources = std::filesystem::temp_directory_path() / ("corvella-no-model-" + std::to_string(::getpid()));
  std::filesystem::create_directories(resources);
  ::setenv("CORVELLA_RESOURCE_DIR", resources.c_str(), 1);

  CommandRouter router(command_table(), run_async);
  CommandContext context;
  Reply idle = router.call_and_wait("talkback_stop", nlohmann::json::object(), context);
  EXPECT_EQ(idle.status, Reply::Status::Failed);
  EXPECT_EQ(idle.error, "Not recording");

  Reply started = router.call_and_wait("talkback_start", nlohmann::json::object(), context);
  ASSERT_EQ(started.status, Reply::Status::Ok) << started.error;
  EXPECT_TRUE(started.value.is_null());
  Reply again = router.call_and_wait("talkback_start", nlohmann::json::object(), context);
  EXPECT_EQ(again.status, Reply::Status::Failed);
  EXPECT_EQ(again.error, "Already recording");

  // 0.2 s of a constant non-zero level is enough to get past the check for an empty recording; the
  // model error below shows that the stop went that far.
  speak_into_microphone(std::vector<std::int16_t>(3200, 1000));
  Reply stopped = router.call_and_wait("talkback_stop", nlohmann::json::object(), context);
  EXPECT_EQ(stopped.status, Reply::Status::Failed);
  EXPECT_EQ(stopped.error, "Failed to load speech model: no model file at " + (resources / kSpeechModelFile).string());

  // Captured nothing: started and stopped with nothing said.
  ASSERT_EQ(router.call_and_wait("talkback_start", nlohmann::json::object(), context).status, Reply::Status::Ok);
  Reply empty = router.call_and_wait("talkback_stop", nlohmann::json::object(), context);
  EXPECT_EQ(empty.error, "No audio captured — try holding the button a little longer.");
  ::unsetenv("CORVELLA_RESOURCE_DIR");
  std::filesystem::remove_all(resources);
}

TEST(NoAudioServer, StartSaysThereIsNoMicrophone) {
  if (!std::getenv("CORVELLA_EXPECT_NO_AUDIO_SERVER")) GTEST_SKIP() << "Runs only in its own test without a server";
  TalkbackState state(make_qt_audio_input());
  auto started = state.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No microphone detected — plug one in and try again.");
  EXPECT_FALSE(state.recording());

#ifdef CORVELLA_CLI
  // Each command runs in a process of its own, and the failure text has to come out unchanged,
  // followed by one newline, with exit code 1.
  auto cli = corvella::test::run_process({CORVELLA_CLI, "talkback_start"});
  EXPECT_EQ(cli.exit_code, 1);
  EXPECT_EQ(cli.err, "No microphone detected — plug one in and try again.\n");
  cli = corvella::test::run_process({CORVELLA_CLI, "talkback_stop"});
  EXPECT_EQ(cli.exit_code, 1);
  EXPECT_EQ(cli.err, "Not recording\n");
#endif
}

}  // namespace
}  // namespace corvella::talkback
