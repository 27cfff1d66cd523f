// downmix_and_resample: channel groups averaged, then linear interpolation to 16 kHz.
#include <gtest/gtest.h>

#include <numeric>

#include "talkback.h"

namespace corvella::talkback {
namespace {

// Sample i has the value i, so a resampled value shows directly which input position it was taken
// from.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

TEST(Downmix, SmallCasesGiveExactlyTheseSamples) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::uint16_t channels;
    std::uint32_t rate;
    std::vector<float> expected;
  };
  // In the case of 10 samples in 3 channels, the last group holds only the 9 and is divided by
  // one, not three. At 48 kHz stereo the pairs average to 2, 3, 4, 5, 6, 7, and positions 0 and 3
  // give 2 and 5.
  const Case cases[] = {
      {"mono 16 kHz passes unchanged", {0.25f, -0.5f, 1.0f}, 1, 16000, {0.25f, -0.5f, 1.0f}},
      {"stereo 16 kHz averages pairs", {1.0f, 0.0f, -1.0f, 0.5f}, 2, 16000, {0.5f, -0.25f}},
      {"3 channels, 10 samples: the last group has one sample",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       3,
       16000,
       {1.0f, 4.0f, 7.0f, 9.0f}},
      {"channel count 0 counts as 1", {0.1f, 0.2f}, 0, 16000, {0.1f, 0.2f}},
      {"255 channels with a one-sample last group",
       [] {
         // 511 is 2 × 255 + 1, so sample 510 forms the third group alone and keeps its -1.
         std::vector<float> v(511, 1.0f);
         v[510] = -1.0f;
         return v;
       }(),
       255,
       16000,
       {1.0f, 1.0f, -1.0f}},
      {"empty stays empty at 48 kHz", {}, 2, 48000, {}},
      {"empty stays empty at 16 kHz", {}, 1, 16000, {}},
      {"one sample at 16 kHz", {0.7f}, 1, 16000, {0.7f}},
      {"one sample at 48 kHz gives floor(1 / 3) = 0 samples", {0.7f}, 1, 48000, {}},
      {"8 kHz doubles, the last output repeats the last input", {0, 1, 2}, 1, 8000, {0, 0.5f, 1, 1.5f, 2, 2}},
      {"192 kHz keeps every 12th sample", ramp(24), 1, 192000, {0.0f, 12.0f}},
      {"32 kHz decimates without filtering", {1, -1, 1, -1, 1, -1}, 1, 32000, {1, 1, 1}},
      {"48 kHz stereo: average, then every third", {1, 3, 2, 4, 3, 5, 4, 6, 5, 7, 6, 8}, 2, 48000, {2.0f, 5.0f}},
      {"rate 0 has nothing to resample from", {1, 2, 3}, 1, 0, {}},
  };
  for (const auto& c : cases) {
    const auto out = downmix_and_resample(c.samples, c.channels, c.rate);
    // The sizes must match before the loop indexes both vectors.
    ASSERT_EQ(out.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-6) << c.name << " [" << i << "]";
  }
}

TEST(Downmix, StereoAt48kHzForOneAndAHalfSeconds) {
  // 144000 samples are 72000 stereo frames, or 1.5 s, which gives 24000 samples at 16 kHz.
  std::vector<float> samples(144000);
  for (std::size_t i = 0; i < samples.size(); i += 2) samples[i] = 1.0f;  // left 1, right 0
  const auto out = downmix_and_resample(samples, 2, 48000);
  ASSERT_EQ(out.size(), 24000u);
  for (float s : out) ASSERT_FLOAT_EQ(s, 0.5f);
}

TEST(Downmix, At44100HzInterpolatesWithRatio2_75625) {
  const auto out = downmix_and_resample(ramp(44100), 1, 44100);
  // The last position is 15999 × 2.75625 = 44097.24, still inside the input. Floats of that size
  // are about 0.004 apart, hence the wide tolerance below.
  ASSERT_EQ(out.size(), 16000u);
  // On a ramp the interpolated value is the position itself: r × i.
  for (std::size_t i : {0u, 1u, 2u, 7999u, 15999u}) EXPECT_NEAR(out[i], 2.75625 * static_cast<double>(i), 1e-2) << i;
}

TEST(Downmix, ThirtyMinutesAt48kHz) {
  const std::size_t n = 30u * 60u * 48000u;
  std::vector<float> samples(n, 0.25f);
  // Only the last sample differs, so reading it would show in the output. The last output index,
  // 28799999, times 3 is 86399997, two short of the last input index.
  samples.back() = 1.0f;
  const auto out = downmix_and_resample(samples, 1, 48000);
  EXPECT_EQ(out.size(), 30u * 60u * 16000u);
  EXPECT_FLOAT_EQ(out.front(), 0.25f);
  EXPECT_FLOAT_EQ(out.back(), 0.25f);  // position n - 3: the last sample is never reached
}

}  // namespace
}  // namespace corvella::talkback
