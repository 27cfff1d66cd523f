// A scripted audio input for the state-machine tests. It counts open streams, so a
// test can check that no recording thread keeps the microphone open.
#pragma once

#include <atomic>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "talkback.h"

namespace corvella::talkback::testing {

struct FakeScript {
  bool has_device = true;
  std::optional<DeviceFormat> format = DeviceFormat{48000, 2, SampleFormat::F32};
  std::string open_error;                      // the audio system's text when opening fails
  std::string start_error;                     // … when starting fails
  std::chrono::milliseconds device_delay{0};   // time the device takes to appear
  bool device_throws = false;                  // the backend fails outright
  bool wait_throws = false;                    // … while recording
  std::shared_future<void> start_held;         // when valid, starting the stream waits for it
  std::vector<std::vector<std::byte>> blocks;  // delivered once the stream starts
};

template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

class FakeAudioInput final : public AudioInput {
 public:
  explicit FakeAudioInput(FakeScript script) : script_(std::move(script)) {}

  std::atomic<int> open_streams{0};
  std::atomic<int> waits{0};  // calls of the running stream's wait

  std::unique_ptr<AudioDevice> default_device() override {
    std::this_thread::sleep_for(script_.device_delay);
    if (script_.device_throws) throw std::runtime_error("backend failure");
    if (!script_.has_device) return nullptr;
    return std::make_unique<Device>(*this);
  }

 private:
  class Stream final : public AudioStream {
   public:
    Stream(FakeAudioInput& input, BlockSink sink) : input_(input), sink_(std::move(sink)) { ++input_.open_streams; }
    ~Stream() override { --input_.open_streams; }
    Expected<std::monostate> start() override {
      if (input_.script_.start_held.valid()) input_.script_.start_held.wait();
      if (!input_.script_.start_error.empty()) return Failure{input_.script_.start_error};
      for (const auto& block : input_.script_.blocks) sink_(block.data(), block.size());
      return std::monostate{};
    }
    void wait(std::chrono::milliseconds period) override {
      ++input_.waits;
      if (input_.script_.wait_throws) throw std::runtime_error("device lost");
      std::this_thread::sleep_for(period);
    }

   private:
    FakeAudioInput& input_;
    BlockSink sink_;
  };

  class Device final : public AudioDevice {
   public:
    explicit Device(FakeAudioInput& input) : input_(input) {}
    std::optional<DeviceFormat> preferred_format() override { return input_.script_.format; }
    Expected<std::unique_ptr<AudioStream>> open(const DeviceFormat&, BlockSink sink) override {
      if (!input_.script_.open_error.empty()) return Failure{input_.script_.open_error};
      return std::unique_ptr<AudioStream>(std::make_unique<Stream>(input_, std::move(sink)));
    }

   private:
    FakeAudioInput& input_;
  };

  FakeScript script_;
};

}  // namespace corvella::talkback::testing
