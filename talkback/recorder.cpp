// TalkbackState and the recording thread.
#include <atomic>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

#include "guarded.h"
#include "talkback.h"

namespace corvella::talkback {

namespace {

using namespace std::chrono_literals;

constexpr auto kStopCheckPeriod = 20ms;
constexpr const char* kNoMicrophone = "No microphone detected — plug one in and try again.";

// What the recording thread, the audio callback and the commands share.
struct Shared {
  std::atomic<bool> stop{false};
  Guarded<std::vector<float>> samples;
  Guarded<std::optional<CaptureFormat>> format;
  std::atomic<bool> failed{false};  // the thread ended by an exception
};

// Appends one delivered block. A block that cannot be stored (a broken buffer, or no
// memory left to grow it) is dropped: nothing may escape into the audio system.
template <class Convert>
void append_block(Shared& shared, const std::byte* data, std::size_t count, Convert convert) {
  try {
    shared.samples.with([&](std::vector<float>& buffer) {
      const std::size_t old = buffer.size();
      buffer.resize(old + count);
      convert(data, buffer.data() + old, count);
    });
  } catch (...) {
  }
}

std::optional<BlockSink> sink_for(SampleFormat format, const std::shared_ptr<Shared>& shared) {
  switch (format) {
    case SampleFormat::F32:
      return [shared](const std::byte* data, std::size_t bytes) {
        append_block(*shared, data, bytes / sizeof(float),
                     [](const std::byte* in, float* out, std::size_t n) { std::memcpy(out, in, n * sizeof(float)); });
      };
    case SampleFormat::I16:
      return [shared](const std::byte* data, std::size_t bytes) {
        append_block(*shared, data, bytes / sizeof(std::int16_t), [](const std::byte* in, float* out, std::size_t n) {
          for (std::size_t i = 0; i < n; ++i) {
            std::int16_t v;
            std::memcpy(&v, in + i * sizeof v, sizeof v);
            // 32767, not 32768: full scale maps to 1.0 and the most negative value
            // lands just below -1.0.
            out[i] = static_cast<float>(v) / 32767.0f;
          }
        });
      };
    default:
      return std::nullopt;
  }
}

// The recording thread. `report` carries "" once the device runs, or the error text.
void record(std::shared_ptr<AudioInput> input, std::shared_ptr<Shared> shared, std::promise<std::string> report) {
  try {
    std::unique_ptr<AudioDevice> device = input->default_device();
    if (!device) return report.set_value(kNoMicrophone);
    std::optional<DeviceFormat> format = device->preferred_format();
    if (!format) return report.set_value(kNoMicrophone);
    const bool stored = shared->format.with([&](std::optional<CaptureFormat>& capture) {
      capture = CaptureFormat{format->sample_rate, format->channels};
    });
    if (!stored) return;  // ends without a report: the start command times out
    std::optional<BlockSink> sink = sink_for(format->sample_format, shared);
    if (!sink) return report.set_value("Unsupported microphone format: " + sample_format_name(format->sample_format));

    Expected<std::unique_ptr<AudioStream>> stream = device->open(*format, std::move(*sink));
    if (!stream) return report.set_value("Could not open microphone: " + stream.error());
    if (auto started = (*stream)->start(); !started)
      return report.set_value("Could not start microphone: " + started.error());
    report.set_value("");

    while (!shared->stop.load()) (*stream)->wait(kStopCheckPeriod);
    stream->reset();  // closes the stream: capture stops here
  } catch (...) {
    shared->failed = true;
  }
}

}  // namespace

std::string sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return "F32";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::U8: return "U8";
    case SampleFormat::F64: return "F64";
    case SampleFormat::Unknown: break;
  }
  return "Unknown";
}

struct RecordingSession {
  std::shared_ptr<Shared> shared;
  std::thread thread;
};

struct TalkbackState::Slot {
  Guarded<std::optional<RecordingSession>> session;
};

TalkbackState::TalkbackState(std::shared_ptr<AudioInput> input, std::chrono::milliseconds first_report_limit)
    : input_(std::move(input)), first_report_limit_(first_report_limit), slot_(std::make_unique<Slot>()) {}

TalkbackState::~TalkbackState() {
  std::optional<RecordingSession> session;
  slot_->session.with([&](std::optional<RecordingSession>& current) { session = std::exchange(current, std::nullopt); });
  if (session) {
    session->shared->stop = true;
    session->thread.join();
  }
}

bool TalkbackState::recording() {
  bool busy = false;
  slot_->session.with([&](std::optional<RecordingSession>& current) { busy = current.has_value(); });
  return busy;
}

Expected<std::monostate> TalkbackState::start() {
  Expected<std::monostate> result = std::monostate{};
  // The state stays locked until the start has settled: a stop arriving meanwhile waits.
  const bool usable = slot_->session.with([&](std::optional<RecordingSession>& current) {
    if (current) {
      result = Failure{"Already recording"};
      return;
    }
    auto shared = std::make_shared<Shared>();
    std::promise<std::string> report;
    std::future<std::string> first_report = report.get_future();
    std::thread thread;
    try {
      thread = std::thread(record, input_, shared, std::move(report));
    } catch (const std::system_error& e) {
      result = Failure{std::string("Could not start the recording thread: ") + e.what()};
      return;
    }
    if (first_report.wait_for(first_report_limit_) == std::future_status::ready) {
      std::optional<std::string> text;
      try {
        text = first_report.get();
      } catch (const std::future_error&) {
        // The thread ended without a report.
      }
      if (text && text->empty()) {
        current = RecordingSession{std::move(shared), std::move(thread)};
        return;
      }
      if (text) {
        thread.join();
        result = Failure{std::move(*text)};
        return;
      }
    }
    shared->stop = true;
    thread.join();
    result = Failure{"Microphone did not respond in time."};
  });
  if (!usable) return Failure{"Talkback state unavailable"};
  return result;
}

Expected<Recording> TalkbackState::stop() {
  std::optional<RecordingSession> session;
  const bool usable = slot_->session.with(
      [&](std::optional<RecordingSession>& current) { session = std::exchange(current, std::nullopt); });
  if (!usable) return Failure{"Talkback state unavailable"};
  if (!session) return Failure{"Not recording"};

  Shared& shared = *session->shared;
  shared.stop = true;
  session->thread.join();
  if (shared.failed) return Failure{"Recording thread failed"};

  std::optional<CaptureFormat> format;
  if (!shared.format.with([&](std::optional<CaptureFormat>& capture) { format = capture; }))
    return Failure{"Recording metadata unavailable"};
  if (!format) return Failure{"Recording never started"};

  Recording recording;
  recording.format = *format;
  // The thread and its stream are gone, so nothing writes the buffer any more: take
  // it rather than copy it (a long recording is hundreds of megabytes).
  if (!shared.samples.with([&](std::vector<float>& buffer) { recording.samples = std::exchange(buffer, {}); }))
    return Failure{"Captured audio unavailable"};
  if (recording.samples.empty()) return Failure{"No audio captured — try holding the button a little longer."};
  return recording;
}

}  // namespace corvella::talkback
