#include "qt_audio_input.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <string>
#include <thread>

namespace corvella::talkback {

namespace {

SampleFormat from_qt(QAudioFormat::SampleFormat format) {
  switch (format) {
    case QAudioFormat::UInt8:
      return SampleFormat::U8;
    case QAudioFormat::Int16:
      return SampleFormat::I16;
    case QAudioFormat::Int32:
      return SampleFormat::I32;
    case QAudioFormat::Float:
      return SampleFormat::F32;
    default:
      return SampleFormat::Unknown;
  }
}

QAudioFormat::SampleFormat to_qt(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return QAudioFormat::UInt8;
    case SampleFormat::I16:
      return QAudioFormat::Int16;
    case SampleFormat::I32:
      return QAudioFormat::Int32;
    case SampleFormat::F32:
      return QAudioFormat::Float;
    default:
      return QAudioFormat::Unknown;
  }
}

std::string error_text(QAudio::Error error) {
  switch (error) {
    case QAudio::OpenError:
      return "the audio device could not be opened";
    case QAudio::IOError:
      return "the audio device could not be read";
    case QAudio::UnderrunError:
      return "the audio device delivered no data";
    case QAudio::FatalError:
      return "the audio system failed";
    case QAudio::NoError:
      break;
  }
  return "unknown audio error";
}

// Where QAudioSource writes what it captured: whole frames go on to the sink, a
// trailing partial frame waits for the rest.
class FrameWriter final : public QIODevice {
 public:
  FrameWriter(BlockSink sink, qsizetype frame_bytes) : sink_(std::move(sink)), frame_bytes_(frame_bytes) {}

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 length) override {
    pending_.append(data, length);
    const qsizetype whole = pending_.size() - pending_.size() % frame_bytes_;
    if (whole > 0) {
      sink_(reinterpret_cast<const std::byte*>(pending_.constData()), static_cast<std::size_t>(whole));
      pending_.remove(0, whole);
    }
    return length;
  }

 private:
  BlockSink sink_;
  qsizetype frame_bytes_;
  QByteArray pending_;
};

// Qt's audio source delivers through the event loop of the thread it lives on, so each
// stream has an audio thread of its own running one; the recording thread only waits.
class QtStream final : public AudioStream {
 public:
  QtStream(const QAudioDevice& device, const QAudioFormat& format, BlockSink sink) {
    audio_thread_.start();
    context_.moveToThread(&audio_thread_);
    on_audio_thread([&] {
      writer_ = std::make_unique<FrameWriter>(std::move(sink), format.bytesPerFrame());
      source_ = std::make_unique<QAudioSource>(device, format);
    });
  }
  ~QtStream() override {
    on_audio_thread([&] {
      source_->stop();
      source_.reset();
      writer_.reset();
    });
    audio_thread_.quit();
    audio_thread_.wait();
  }

  Expected<std::monostate> start() override {
    std::optional<std::string> error;
    on_audio_thread([&] {
      writer_->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
      source_->start(writer_.get());
      if (source_->error() != QAudio::NoError)
        error = error_text(source_->error());
      else if (source_->state() == QAudio::StoppedState)
        error = "the audio device stopped at once";
    });
    if (error) return Failure{*error};
    return std::monostate{};
  }

  void wait(std::chrono::milliseconds period) override { std::this_thread::sleep_for(period); }

 private:
  template <class F>
  void on_audio_thread(F f) {
    QMetaObject::invokeMethod(&context_, f, Qt::BlockingQueuedConnection);
  }

  QThread audio_thread_;
  QObject context_;  // lives on the audio thread; work is queued to it
  std::unique_ptr<FrameWriter> writer_;
  std::unique_ptr<QAudioSource> source_;
};

class QtDevice final : public AudioDevice {
 public:
  explicit QtDevice(QAudioDevice device) : device_(std::move(device)) {}

  std::optional<DeviceFormat> preferred_format() override {
    const QAudioFormat format = device_.preferredFormat();
    if (!format.isValid()) return std::nullopt;
    return DeviceFormat{static_cast<std::uint32_t>(format.sampleRate()),
                        static_cast<std::uint16_t>(format.channelCount()), from_qt(format.sampleFormat())};
  }

  Expected<std::unique_ptr<AudioStream>> open(const DeviceFormat& wanted, BlockSink sink) override {
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(wanted.sample_rate));
    format.setChannelCount(wanted.channels);
    format.setSampleFormat(to_qt(wanted.sample_format));
    if (!device_.isFormatSupported(format)) return Failure{"the device does not accept its own preferred format"};
    return std::unique_ptr<AudioStream>(std::make_unique<QtStream>(device_, format, std::move(sink)));
  }

 private:
  QAudioDevice device_;
};

class QtAudioInput final : public AudioInput {
 public:
  std::unique_ptr<AudioDevice> default_device() override {
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) return nullptr;
    return std::make_unique<QtDevice>(std::move(device));
  }
};

}  // namespace

std::shared_ptr<AudioInput> make_qt_audio_input() {
  // The first query creates Qt's audio back end; done here it belongs to the main
  // thread rather than to a recording thread that is about to end.
  // It reports a missing audio server on stderr; the host writes no diagnostics, and
  // the CLI's stderr carries only a command's error, so its messages are dropped here.
  if (auto* app = QCoreApplication::instance(); app && app->thread() == QThread::currentThread()) {
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QMediaDevices::audioInputs();
    qInstallMessageHandler(previous);
  }
  return std::make_shared<QtAudioInput>();
}

}  // namespace corvella::talkback
