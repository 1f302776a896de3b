// The background sound on the time line, simulated: a device whose clock is
// off the line's by 100 ppm either way records a 440 Hz tone in 20 ms blocks
// that arrive a few ms late; the send thread takes 1024-frame units 50 ms
// after their time. Ten minutes of it must mix without a hole. And a mute:
// nothing recorded while muted comes out after the unmute.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "strivon/BackgroundSoundLine.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr size_t kBlockFrames = 882;
constexpr size_t kUnitFrames = 1024;
constexpr double kTakenAfterMs = 50;
constexpr double kLineStartMs = 1000;

// Drives one line: the device's blocks (content: the sample of device frame
// n) and the units, in the order of their times; every unit is handed to
// judge with its end stamp.
class Simulation {
 public:
  Simulation(double ppm, std::function<int16_t(uint64_t frame, double capturedMs)> content)
      : m_framesPerMs(kRate / 1000.0 * (1 + ppm * 1e-6)), m_content(std::move(content)) {}

  void RunUntil(double lineMs, const std::function<void(uint32_t stamp, const std::vector<int16_t>& unit)>& judge) {
    for (;;) {
      const double writeAt = WriteArrival();
      const double takeAt = UnitStamp() + kTakenAfterMs;
      if (std::min(writeAt, takeAt) >= lineMs) return;
      if (writeAt <= takeAt) {
        Write(writeAt);
      } else {
        Take(judge);
      }
      if (before) before(std::min(writeAt, takeAt));
    }
  }

  BackgroundSoundLine line;
  // Called after each event with its time, for a test's own steps.
  std::function<void(double lineMs)> before;

 private:
  double CapturedEnd(uint64_t block) const {
    return kLineStartMs + static_cast<double>((block + 1) * kBlockFrames) / m_framesPerMs;
  }
  double WriteArrival() const {
    // A few ms after its capture, more when the thread was not run at once.
    m_jitter = m_jitter * 1103515245u + 12345u;
    return CapturedEnd(m_block) + 2 + static_cast<double>((m_jitter >> 16) % 4000) / 1000.0;
  }
  uint32_t UnitStamp() const {
    return static_cast<uint32_t>(std::llround(kLineStartMs + (m_unit + 1) * kUnitFrames * 1000.0 / kRate));
  }
  void Write(double at) {
    std::vector<int16_t> pcm(kBlockFrames * kChannels);
    const double startMs = CapturedEnd(m_block) - kBlockFrames / m_framesPerMs;
    for (size_t i = 0; i < kBlockFrames; ++i) {
      const uint64_t frame = m_block * kBlockFrames + i;
      const int16_t v = m_content(frame, startMs + static_cast<double>(i) / m_framesPerMs);
      for (int c = 0; c < kChannels; ++c) pcm[i * kChannels + c] = v;
    }
    line.Write(pcm.data(), pcm.size(), kRate, kChannels, static_cast<uint32_t>(std::floor(at)),
               static_cast<int64_t>(std::llround(at * 1000)));
    ++m_block;
  }
  void Take(const std::function<void(uint32_t, const std::vector<int16_t>&)>& judge) {
    std::vector<int16_t> unit(kUnitFrames * kChannels, 0);
    size_t offset = 0, taken = 0;
    const uint32_t stamp = UnitStamp();
    if (const int16_t* sound = line.Take(stamp, unit.size(), kRate, kChannels, &offset, &taken))
      std::copy(sound, sound + taken, unit.begin() + static_cast<long>(offset));
    judge(stamp, unit);
    ++m_unit;
  }

  const double m_framesPerMs;
  std::function<int16_t(uint64_t, double)> m_content;
  uint64_t m_block = 0;
  uint64_t m_unit = 0;
  mutable uint32_t m_jitter = 1;
};

struct Drift {
  const char* name;
  double ppm;
};

class BackgroundSoundDrift : public ::testing::TestWithParam<Drift> {};

TEST_P(BackgroundSoundDrift, TenMinutesWithoutAHole) {
  Simulation sim(GetParam().ppm, [](uint64_t frame, double) {
    return static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440 * static_cast<double>(frame) / kRate));
  });
  sim.line.SetHeard(true, false, 0);
  // A hole: a millisecond or more of frames with nothing in them, once the
  // first second has gone by. A click: a sample off the tone's course from
  // the two before it by more than the tone's own step (a dropped or
  // misplaced stretch), anywhere outside a hole.
  size_t run = 0;
  int holes = 0, clicks = 0;
  size_t longest = 0;
  double firstHoleMs = 0;
  const double twoCos = 2 * std::cos(2 * M_PI * 440 / kRate);
  double last = 0, beforeLast = 0;
  sim.RunUntil(kLineStartMs + 600000, [&](uint32_t stamp, const std::vector<int16_t>& unit) {
    if (stamp < kLineStartMs + 1000) return;
    for (size_t i = 0; i < unit.size(); i += kChannels) {
      if (unit[i] != 0 && last != 0 && beforeLast != 0 && std::abs(unit[i] - twoCos * last + beforeLast) > 200)
        ++clicks;
      beforeLast = last;
      last = unit[i];
      if (unit[i] != 0) {
        if (run >= kRate / 1000 && holes++ == 0) firstHoleMs = stamp - kLineStartMs;
        longest = std::max(longest, run);
        run = 0;
      } else {
        ++run;
      }
    }
  });
  if (run >= kRate / 1000) ++holes;
  std::printf("figures: %+.0f ppm for 10 min: %d holes, the longest gap %.2f ms, the first hole at %.0f s; %d "
              "clicks\n", GetParam().ppm, holes, longest * 1000.0 / kRate, firstHoleMs / 1000, clicks);
  EXPECT_EQ(holes, 0) << "the longest " << longest * 1000.0 / kRate << " ms, the first at " << firstHoleMs / 1000
                      << " s";
  EXPECT_EQ(clicks, 0);
}

INSTANTIATE_TEST_SUITE_P(Line, BackgroundSoundDrift,
                         ::testing::Values(Drift{"slow", -100}, Drift{"fast", 100}),
                         [](const ::testing::TestParamInfo<Drift>& info) { return std::string(info.param.name); });

// Muted for ten seconds while the device goes on recording (-1000 while
// muted, +1000 otherwise), the units taken as ever: nothing of the mute's
// time comes out, neither while muted nor after, and the sound after the
// unmute is there from its first ms.
TEST(BackgroundSoundMute, NothingRecordedWhileMutedComesOutAfterTheUnmute) {
  constexpr double kMuteAt = kLineStartMs + 5000, kUnmuteAt = kMuteAt + 10000;
  Simulation sim(0, [&](uint64_t, double capturedMs) -> int16_t {
    // The mute's sound ends a little before the unmute, as a player's does.
    return capturedMs >= kMuteAt && capturedMs < kUnmuteAt - 3 ? -1000 : 1000;
  });
  sim.line.SetHeard(true, false, 0);
  bool muted = false, unmuted = false;
  sim.before = [&](double lineMs) {
    if (!muted && lineMs >= kMuteAt) {
      muted = true;
      sim.line.SetHeard(false, true, static_cast<uint32_t>(kMuteAt));
    }
    if (!unmuted && lineMs >= kUnmuteAt) {
      unmuted = true;
      sim.line.SetHeard(true, true, static_cast<uint32_t>(kUnmuteAt));
    }
  };
  size_t mutedOut = 0, staleOut = 0, emptyAfter = 0;
  sim.RunUntil(kUnmuteAt + 5000, [&](uint32_t stamp, const std::vector<int16_t>& unit) {
    for (size_t i = 0; i < unit.size(); i += kChannels) {
      // Where the frame lies on the line; the mute takes the unit's stamps
      // to the ms.
      const double atMs = stamp - (static_cast<double>(unit.size() - i) / kChannels) * 1000.0 / kRate;
      if (atMs >= kMuteAt + 1 && atMs < kUnmuteAt - 1 && unit[i] != 0) ++mutedOut;
      if (atMs >= kUnmuteAt && unit[i] < -900) ++staleOut;
      if (atMs >= kUnmuteAt + 1 && unit[i] == 0) ++emptyAfter;
    }
  });
  std::printf("figures: muted 10 s: %zu frames out while muted, %zu frames of the mute after it, %zu empty frames "
              "after it\n", mutedOut, staleOut, emptyAfter);
  EXPECT_EQ(mutedOut, 0u);
  EXPECT_EQ(staleOut, 0u);
  EXPECT_EQ(emptyAfter, 0u);
}

}  // namespace
