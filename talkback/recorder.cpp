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

// The recording thread. `report` carries "" once the device runs, or the error text;
// `ended` is set as the thread leaves, whatever the path.
void record(std::shared_ptr<AudioInput> input, std::shared_ptr<Shared> shared, std::promise<std::string> report,
            std::promise<void> ended) {
  struct Leaving {
    std::promise<void>& ended;
    ~Leaving() { ended.set_value(); }
  } leaving{ended};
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
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::F64:
      return "F64";
    case SampleFormat::Unknown:
      break;
  }
  return "Unknown";
}

struct RecordingSession {
  std::shared_ptr<Shared> shared;
  std::thread thread;
  std::shared_future<void> ended;  // ready once the thread has left its function

  // Asks the thread to stop and waits up to `limit` for it to end; true once joined.
  bool stop_within(std::chrono::milliseconds limit) {
    shared->stop = true;
    if (ended.wait_for(limit) != std::future_status::ready) return false;
    thread.join();
    return true;
  }
};

struct TalkbackState::Slot {
  struct Value {
    std::optional<RecordingSession> session;  // the recording in progress
    std::shared_future<void> starting;        // while a start settles: ready once it has
    // Threads told to stop that have not ended yet: held in the audio system (a device
    // that never answers). Each closes its stream and ends as soon as it gets out.
    std::vector<RecordingSession> lingering;
  };
  Guarded<Value> value;
};

namespace {

// Joins the lingering threads that have ended meanwhile.
void reap(std::vector<RecordingSession>& lingering) {
  std::erase_if(lingering, [](RecordingSession& s) { return s.stop_within(std::chrono::milliseconds(0)); });
}

}  // namespace

TalkbackState::TalkbackState(std::shared_ptr<AudioInput> input, std::chrono::milliseconds first_report_limit,
                             std::chrono::milliseconds thread_end_limit)
    : input_(std::move(input)),
      first_report_limit_(first_report_limit),
      thread_end_limit_(thread_end_limit),
      slot_(std::make_unique<Slot>()) {}

TalkbackState::~TalkbackState() {
  Slot::Value left;
  slot_->value.with([&](Slot::Value& v) { left = std::exchange(v, {}); });
  if (left.session) left.lingering.push_back(std::move(*left.session));
  for (auto& s : left.lingering)
    if (!s.stop_within(thread_end_limit_)) s.thread.detach();  // stopped: it ends once the device lets go
}

bool TalkbackState::recording() {
  bool busy = false;
  slot_->value.with([&](Slot::Value& v) { busy = v.session.has_value(); });
  return busy;
}

void TalkbackState::let_linger(RecordingSession session) {
  const bool kept = slot_->value.with([&](Slot::Value& v) { v.lingering.push_back(std::move(session)); });
  if (!kept && session.thread.joinable()) session.thread.detach();
}

Expected<std::monostate> TalkbackState::start() {
  // The state is locked only to look and to claim the start: the wait for the device
  // happens outside it, so no other call ever waits behind a device.
  std::optional<std::string> refused;
  std::promise<void> settled;
  const bool usable = slot_->value.with([&](Slot::Value& v) {
    reap(v.lingering);
    if (v.session || v.starting.valid()) {
      refused = "Already recording";
    } else if (!v.lingering.empty()) {
      // An earlier thread is still held by the device: it has not responded yet.
      refused = "Microphone did not respond in time.";
    } else {
      v.starting = settled.get_future().share();
    }
  });
  if (!usable) return Failure{"Talkback state unavailable"};
  if (refused) return Failure{std::move(*refused)};

  std::optional<RecordingSession> session;
  Expected<std::monostate> result = open(session);
  const bool stored = slot_->value.with([&](Slot::Value& v) {
    v.starting = {};
    if (session) v.session = std::move(*session);
  });
  settled.set_value();
  if (!stored) {
    if (session && !session->stop_within(thread_end_limit_)) session->thread.detach();
    return Failure{"Talkback state unavailable"};
  }
  return result;
}

Expected<std::monostate> TalkbackState::open(std::optional<RecordingSession>& opened) {
  auto shared = std::make_shared<Shared>();
  std::promise<std::string> report;
  std::future<std::string> first_report = report.get_future();
  std::promise<void> ended;
  RecordingSession session{shared, {}, ended.get_future().share()};
  try {
    session.thread = std::thread(record, input_, shared, std::move(report), std::move(ended));
  } catch (const std::system_error& e) {
    return Failure{std::string("Could not start the recording thread: ") + e.what()};
  }
  std::optional<std::string> text;
  if (first_report.wait_for(first_report_limit_) == std::future_status::ready) {
    try {
      text = first_report.get();
    } catch (const std::future_error&) {
      // The thread ended without a report.
    }
  }
  if (text && text->empty()) {
    opened = std::move(session);
    return std::monostate{};
  }
  // Every failed start stops its thread and waits a bounded time for it; a thread the
  // device still holds is left to end by itself and keeps later starts from piling up.
  if (!session.stop_within(thread_end_limit_)) let_linger(std::move(session));
  if (text) return Failure{std::move(*text)};
  return Failure{"Microphone did not respond in time."};
}

Expected<Recording> TalkbackState::stop() {
  std::optional<RecordingSession> session;
  std::shared_future<void> starting;
  auto take = [&](Slot::Value& v) {
    session = std::exchange(v.session, std::nullopt);
    starting = session ? std::shared_future<void>{} : v.starting;
  };
  if (!slot_->value.with(take)) return Failure{"Talkback state unavailable"};
  if (!session && starting.valid()) {
    // A start is settling: its waits are bounded, so this one is too. Then stop
    // whatever it started.
    starting.wait_for(first_report_limit_ + 2 * thread_end_limit_);
    if (!slot_->value.with(take)) return Failure{"Talkback state unavailable"};
  }
  if (!session) return Failure{"Not recording"};

  Shared& shared = *session->shared;
  if (!session->stop_within(thread_end_limit_)) {
    let_linger(std::move(*session));
    return Failure{"Recording thread failed"};
  }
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
