// Talkback: hold-to-talk recording of the default microphone into memory, and
// on-device transcription of the recording with whisper.cpp.
//
// Plain C++. The microphone is reached through `AudioInput`, which a platform backend
// implements (talkback/qt_audio_input.h); tests use a fake of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "expected.h"

namespace corvella::talkback {

// ---- The audio input a backend provides -------------------------------------------

enum class SampleFormat { F32, I16, I32, U8, F64, Unknown };

// The short name used in "Unsupported microphone format: {format}": F32, I16, I32, …
std::string sample_format_name(SampleFormat format);

struct DeviceFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::Unknown;
};

// Receives each block of interleaved samples, in the stream's sample format, as the
// device delivers it. May be called on any thread.
using BlockSink = std::function<void(const std::byte* data, std::size_t bytes)>;

// An open input stream. Capture stops when the stream is destroyed.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Starts capture; the error is the audio system's text.
  virtual Expected<std::monostate> start() = 0;
  // Waits `period` on the recording thread while the device goes on delivering.
  virtual void wait(std::chrono::milliseconds period) = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The device's default input configuration; empty when it cannot be read.
  virtual std::optional<DeviceFormat> preferred_format() = 0;
  // Opens an input stream in exactly `format`; the error is the audio system's text.
  virtual Expected<std::unique_ptr<AudioStream>> open(const DeviceFormat& format, BlockSink sink) = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // The system's default input device; null when there is none. Called on the
  // recording thread; the device and its streams live and die on that thread.
  virtual std::unique_ptr<AudioDevice> default_device() = 0;
};

// ---- Recording ------------------------------------------------------------------

struct CaptureFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// What a finished recording captured: interleaved float samples in `format`.
struct Recording {
  std::vector<float> samples;
  CaptureFormat format;
};

struct RecordingSession;

// The host's one shared talkback state: at most one recording at a time.
//
// No call waits without a limit and none holds the state's lock while it waits: a
// start waits up to `first_report_limit` for the device, and any wait for a recording
// thread to end lasts at most `thread_end_limit`. A thread the audio system still holds
// after that (a device that never answers) is left to end by itself; until it has, a
// start answers at once that the microphone did not respond.
class TalkbackState {
 public:
  explicit TalkbackState(std::shared_ptr<AudioInput> input,
                         std::chrono::milliseconds first_report_limit = std::chrono::seconds(3),
                         std::chrono::milliseconds thread_end_limit = std::chrono::milliseconds(500));
  ~TalkbackState();  // stops a recording still running and waits a bounded time for it
  TalkbackState(const TalkbackState&) = delete;
  TalkbackState& operator=(const TalkbackState&) = delete;

  // Starts recording the default microphone; returns once the device runs, or fails
  // with the text the caller sees. A start while another is settling or recording is
  // "Already recording" at once.
  Expected<std::monostate> start();
  // Takes the recording out (the state is idle from then on, whatever follows),
  // stops it and hands over what it captured. A stop while a start is settling waits
  // for that start, then stops what it started.
  Expected<Recording> stop();
  bool recording();

 private:
  struct Slot;
  Expected<std::monostate> open(std::optional<RecordingSession>& opened);
  void let_linger(RecordingSession session);

  std::shared_ptr<AudioInput> input_;
  std::chrono::milliseconds first_report_limit_;
  std::chrono::milliseconds thread_end_limit_;
  std::unique_ptr<Slot> slot_;
};

// ---- Conversion and recognition ---------------------------------------------------

inline constexpr std::uint32_t kSpeechRate = 16000;
inline constexpr const char* kSpeechModelFile = "ggml-tiny.en.bin";

// Interleaved samples of `channels` channels at `rate` Hz to 16 kHz mono: the average
// of each group of channels, then linear interpolation (no filtering).
std::vector<float> downmix_and_resample(const std::vector<float>& samples, std::uint16_t channels, std::uint32_t rate);

// The transcript of 16 kHz mono `samples`, with the model at `model_path` loaded for
// this call only. The file is verified to be the expected model before it is loaded.
Expected<std::string> transcribe(const std::filesystem::path& model_path, const std::vector<float>& samples);

// downmix_and_resample and transcribe, on the calling thread.
Expected<std::string> transcribe_recording(Recording recording, const std::filesystem::path& model_path);

}  // namespace corvella::talkback
