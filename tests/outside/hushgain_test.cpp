// Noise suppression and gain control on synthetic sound, in the blocks the
// publish manager hands over (30 ms of 44.1 kHz stereo).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "platform/hushgain/Hushgain.h"

namespace {

// The block is 5292 bytes, which is 2646 samples or 1323 stereo frames. That is 44100 * 0.03 =
// 1323, or 30 ms.
constexpr int kRate = 44100;
constexpr int kBlockBytes = 5292;
constexpr int kBlockSamples = kBlockBytes / 2;

// Takes the mean square over [from, to), scales it to full scale 32768², and returns 10·log10 of
// the result. A constant 3277 gives about -20 dB. The 1e-20 keeps silence finite at -200 dB
// instead of negative infinity.
double RmsDb(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return 10 * std::log10(sum / (to - from) / (32768.0 * 32768.0) + 1e-20);
}

// Interleaved stereo: white noise with an RMS of rmsDb dBFS.
std::vector<int16_t> Noise(double seconds, double rmsDb, unsigned seed) {
  std::mt19937 random(seed);
  // The standard deviation is 32768 · 10^(rmsDb/20), which at -30 dB is about 1036. The fixed seed
  // makes the sound the same on every run.
  std::normal_distribution<double> gauss(0.0, 32768.0 * std::pow(10.0, rmsDb / 20));
  std::vector<int16_t> s(static_cast<size_t>(seconds * kRate) * 2);
  // Values are clamped before the cast so a rare large draw saturates instead of wrapping.
  for (auto& v : s) v = static_cast<int16_t>(std::clamp(gauss(random), -32768.0, 32767.0));
  return s;
}

void ProcessInBlocks(int handle, std::vector<int16_t>* s) {
  // A block that is not whole 10 ms pieces at this rate (48 kHz) is fine too.
  for (size_t at = 0; at + kBlockSamples <= s->size(); at += kBlockSamples) {
    ASSERT_EQ(HushgainPro(handle, s->data() + at, kBlockBytes), 0);
  }
}

TEST(HushgainTest, WhiteNoiseIsAtLeastSixDbQuieterAfterOneSecond) {
  const int handle = createHushgain();
  ASSERT_NE(handle, 0);
  ASSERT_EQ(HushgainInit(handle, kRate, 16, 20, 3, 0), 0);  // the manager's defaults
  std::vector<int16_t> sound = Noise(3.0, -30.0, 7);
  const std::vector<int16_t> original = sound;
  ProcessInBlocks(handle, &sound);
  // The first second, 88200 interleaved samples, is left out of the measurement so the
  // suppressor's adaptation does not count.
  const size_t oneSecond = kRate * 2;
  const double before = RmsDb(original, oneSecond, sound.size());
  const double after = RmsDb(sound, oneSecond, sound.size());
  // This checks that the generator really produced -30 dBFS input.
  EXPECT_NEAR(before, -30.0, 0.5);
  // The attenuation goes into the test report, truncated to whole dB.
  RecordProperty("attenuation_db", static_cast<int>(before - after));
  EXPECT_LE(after, before - 6.0) << "before " << before << " dB, after " << after << " dB";
  // Left and right are handled alike: neither channel is left as it was.
  double left = 0, right = 0;
  // Even indices are left and odd indices are right.
  for (size_t i = oneSecond; i < sound.size(); i += 2) {
    left += std::abs(sound[i]);
    right += std::abs(sound[i + 1]);
  }
  EXPECT_NEAR(left / right, 1.0, 0.2);
  EXPECT_EQ(HushgainDestroy(handle), 0);
}

TEST(HushgainTest, BlocksThatAreNotWholePiecesAreProcessedThroughout) {
  const int handle = createHushgain();
  ASSERT_NE(handle, 0);
  ASSERT_EQ(HushgainInit(handle, 48000, 16, 20, 3, 0), 0);  // 5292 bytes = 13.8 pieces of 10 ms
  std::mt19937 random(3);
  std::normal_distribution<double> gauss(0.0, 32768.0 * std::pow(10.0, -30.0 / 20));
  // 288000 samples make 108 whole blocks. The last 2232 samples stay unprocessed.
  std::vector<int16_t> sound(48000 * 2 * 3);
  for (auto& v : sound) v = static_cast<int16_t>(gauss(random));
  const std::vector<int16_t> original = sound;
  ProcessInBlocks(handle, &sound);
  // Every 10 ms stretch after the first second is quieter, none left raw.
  for (size_t at = 48000 * 2; at + 960 <= sound.size() - kBlockSamples; at += 960) {
    ASSERT_LT(RmsDb(sound, at, at + 960), RmsDb(original, at, at + 960) - 6.0) << "at sample " << at;
  }
  HushgainDestroy(handle);
}

// The manager places what comes back by the sound that went in: whole
// 10 ms pieces come back with speexdsp's own delay of one piece and no more,
// at every publish rate.
TEST(HushgainTest, WholePiecesComeBackOnePieceLate) {
  for (int rate : {24000, 32000, 44100, 48000}) {
    const int handle = createHushgain();
    ASSERT_NE(handle, 0);
    ASSERT_EQ(HushgainInit(handle, rate, 16, 0, 0, 0, 1), 0);
    // At 44100, frame is 1323 samples and onset is 6615 + 17 = 6632, which is off any piece
    // boundary.
    const size_t frame = static_cast<size_t>(rate) * 3 / 100, onset = 5 * frame + 17;
    std::vector<int16_t> sound(20 * frame, 0);
    for (size_t i = onset; i < sound.size(); ++i)
      sound[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i - onset) / rate + 1));
    for (size_t at = 0; at < sound.size(); at += frame)
      ASSERT_EQ(HushgainPro(handle, sound.data() + at, static_cast<int>(frame * 2)), 0);
    const auto heard = std::find_if(sound.begin(), sound.end(), [](int16_t s) { return std::abs(s) > 2000; });
    // At 44100 the tone is expected at 6632 + 441 = 7073, within 2 samples.
    EXPECT_NEAR(static_cast<double>(heard - sound.begin()), static_cast<double>(onset + rate / 100), 2) << rate;
    HushgainDestroy(handle);
  }
}

TEST(HushgainTest, LevelZeroOrModeZeroSuppressesLess) {
  const int strong = createHushgain();
  const int off = createHushgain();
  ASSERT_NE(strong, 0);
  ASSERT_NE(off, 0);
  ASSERT_NE(strong, off);
  ASSERT_EQ(HushgainInit(strong, kRate, 16, 40, 3, 0), 0);
  ASSERT_EQ(HushgainInit(off, kRate, 16, 0, 3, 0), 0);
  // Both handles get identical input, and their Init calls differ only in the fourth argument.
  std::vector<int16_t> a = Noise(2.0, -30.0, 11), b = a;
  ProcessInBlocks(strong, &a);
  ProcessInBlocks(off, &b);
  const size_t oneSecond = kRate * 2;
  EXPECT_LT(RmsDb(a, oneSecond, a.size()), RmsDb(b, oneSecond, b.size()) - 6.0);
  HushgainDestroy(strong);
  HushgainDestroy(off);
}

TEST(HushgainTest, GainControlLiftsQuietSpeechLevel) {
  const int handle = createHushgain();
  ASSERT_NE(handle, 0);
  // This is the only test in the file where the sixth Init argument is nonzero.
  ASSERT_EQ(HushgainInit(handle, kRate, 16, 0, 0, 30), 0);
  std::vector<int16_t> tone(static_cast<size_t>(4 * kRate) * 2);
  for (size_t i = 0; i < tone.size() / 2; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // a syllable-like 300 Hz tone at about -40 dBFS, switched on and off
    const double on = std::fmod(t, 0.5) < 0.3 ? 1.0 : 0.0;
    // A peak of 327 / 32768 ≈ 0.00998 is -40 dBFS. Each 0.5 s cycle is on for 0.3 s.
    tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(on * 327 * std::sin(2 * M_PI * 300 * t));
  }
  const std::vector<int16_t> original = tone;
  ProcessInBlocks(handle, &tone);
  // Only the last second is measured, after the gain has had three seconds to rise.
  const size_t from = 3 * kRate * 2;
  EXPECT_GT(RmsDb(tone, from, tone.size()), RmsDb(original, from, original.size()) + 6.0);
  HushgainDestroy(handle);
}

TEST(HushgainTest, RefusesBadHandlesFormatsAndBlocks) {
  EXPECT_NE(HushgainInit(0, kRate, 16, 20, 3, 0), 0);
  // A handle that was never created is refused like handle 0.
  EXPECT_NE(HushgainInit(12345, kRate, 16, 20, 3, 0), 0);
  const int handle = createHushgain();
  ASSERT_NE(handle, 0);
  EXPECT_NE(HushgainInit(handle, kRate, 8, 20, 3, 0), 0);
  EXPECT_NE(HushgainInit(handle, kRate, 24, 20, 3, 0), 0);
  // 7999 and 48001 are refused, while 8000 and 48000 are accepted below, so the rate range is
  // inclusive at both ends.
  EXPECT_NE(HushgainInit(handle, 7999, 16, 20, 3, 0), 0);
  EXPECT_NE(HushgainInit(handle, 48001, 16, 20, 3, 0), 0);
  EXPECT_NE(HushgainInit(handle, kRate, 16, 20, 3, 0, 3), 0);
  std::vector<int16_t> block(kBlockSamples, 1000);
  EXPECT_NE(HushgainPro(handle, block.data(), kBlockBytes), 0) << "a failed Init leaves it unusable";
  // The refused call leaves the samples untouched.
  EXPECT_EQ(block[0], 1000);
  // The same handle can be initialised again after a refusal and after a success.
  EXPECT_EQ(HushgainInit(handle, 8000, 16, 20, 3, 0), 0);
  EXPECT_EQ(HushgainInit(handle, 48000, 16, 20, 3, 0, 1), 0);
  EXPECT_NE(HushgainPro(handle, nullptr, kBlockBytes), 0);
  EXPECT_NE(HushgainPro(handle, block.data(), 0), 0);
  EXPECT_NE(HushgainPro(handle, block.data(), -4), 0);
  // Null, zero, negative and odd byte counts are all refused.
  EXPECT_NE(HushgainPro(handle, block.data(), 3), 0);

  EXPECT_EQ(HushgainInit(handle, 48000, 16, 20, 3, 0, 2), 0);
  // Six bytes are three 16-bit samples, which this mode refuses, while eight bytes pass.
  EXPECT_NE(HushgainPro(handle, block.data(), 6), 0) << "half a stereo sample frame";
  EXPECT_EQ(HushgainPro(handle, block.data(), 8), 0);

  EXPECT_EQ(HushgainDestroy(handle), 0);
  // Destroying twice is refused, as is any use after destroy.
  EXPECT_NE(HushgainDestroy(handle), 0);
  EXPECT_NE(HushgainPro(handle, block.data(), kBlockBytes), 0);
  EXPECT_NE(HushgainDestroy(0), 0);
}

TEST(HushgainTest, HandlesAreNeverZeroAndTheTableIsBounded) {
  std::vector<int> handles;
  for (;;) {
    const int h = createHushgain();
    if (h == 0) break;
    handles.push_back(h);
    // The cap makes an unbounded handle table fail the test instead of looping forever.
    ASSERT_LT(handles.size(), 1000u);
  }
  EXPECT_GE(handles.size(), 8u);
  ASSERT_EQ(HushgainDestroy(handles[3]), 0);
  // A freed handle value is handed out again, so the single destroy per value below also frees
  // this reissued one.
  EXPECT_EQ(createHushgain(), handles[3]);  // a freed slot is used again
  for (int h : handles) HushgainDestroy(h);
}

}  // namespace
