// 16 kHz mono for the recognizer: channel average, then linear interpolation.
#include <algorithm>
#include <cmath>

#include "talkback.h"

namespace corvella::talkback {

std::vector<float> downmix_and_resample(const std::vector<float>& samples, std::uint16_t channels, std::uint32_t rate) {
  const std::size_t c = channels == 0 ? 1 : channels;
  std::vector<float> mono;
  mono.reserve((samples.size() + c - 1) / c);
  for (std::size_t start = 0; start < samples.size(); start += c) {
    const std::size_t end = std::min(samples.size(), start + c);
    double sum = 0.0;
    for (std::size_t i = start; i < end; ++i) sum += samples[i];
    mono.push_back(static_cast<float>(sum / static_cast<double>(end - start)));
  }
  if (rate == kSpeechRate || mono.empty()) return mono;
  // A rate of 0 has no time axis to resample from; it yields no samples rather than
  // an endless output.
  if (rate == 0) return {};

  const double r = static_cast<double>(rate) / kSpeechRate;
  const std::size_t n = mono.size();
  // floor(n ÷ r), computed as n × 16000 ÷ rate in integers so that no rounding of r
  // can cost the last sample.
  const std::size_t count = static_cast<std::size_t>(static_cast<std::uint64_t>(n) * kSpeechRate / rate);
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double p = r * static_cast<double>(i);
    const std::size_t k = static_cast<std::size_t>(std::floor(p));
    const float a = k < n ? mono[k] : 0.0f;
    const float b = k + 1 < n ? mono[k + 1] : a;
    out[i] = static_cast<float>(a + (b - a) * (p - static_cast<double>(k)));
  }
  return out;
}

}  // namespace corvella::talkback
