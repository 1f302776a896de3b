// Noise suppression and gain control on the microphone, judged by what
// nginx-rtmp recorded: a train of 1 s chirps (300-3000 Hz, never pausing) or
// of 200 ms bursts plays into the PulseAudio sink whose monitor is the
// microphone, on the steady clock. Suppression may lower noise; it may not
// take out or move the signal: no dropout in the chirps, every burst whole,
// and every chirp or burst as late as the others (switching suppression on
// while live may move the sound once, by no more than one suppression frame).
// The judges themselves are tried first on sound made here.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "strivon/StatusWords.h"
#include "tests/publish/publish_support.h"
#include "tests/support/pulse_beeper.h"
#include "tests/support/sound_trains.h"

using namespace publish_test;
using namespace strivon_status;
using test_support::Burst;
using test_support::Dropout;

namespace {

constexpr int kFps = 25;
constexpr double kAmplitude = 0.3;
// The manager processes 30 ms frames.
constexpr double kSuppressionFrameMs = 30;
// Chirps and bursts keep their place within this over a run: the
// microphone's rate loop lets its sound wander by up to about 5 ms (without
// suppression too).
constexpr double kSpreadMs = 8;

enum class Train { kChirps, kBursts };
enum class Suppression { kOff, kOnBeforeLive, kOnWhileLive, kWithGainControl };

struct Case {
  const char* name;
  Suppression suppression;
  Train train;
  int rate;
  int channels;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const Case kCases[] = {
    {"off_chirps", Suppression::kOff, Train::kChirps, 44100, 2},
    {"off_bursts", Suppression::kOff, Train::kBursts, 48000, 1},
    {"before_chirps", Suppression::kOnBeforeLive, Train::kChirps, 48000, 2},
    {"before_bursts", Suppression::kOnBeforeLive, Train::kBursts, 44100, 2},
    {"live_chirps", Suppression::kOnWhileLive, Train::kChirps, 44100, 2},
    {"live_bursts", Suppression::kOnWhileLive, Train::kBursts, 48000, 2},
    {"agc_chirps", Suppression::kWithGainControl, Train::kChirps, 44100, 1},
    {"agc_bursts", Suppression::kWithGainControl, Train::kBursts, 44100, 2},
};

// One publish of a case's train, its recording decoded to mono PCM.
struct Recorded {
  std::vector<int16_t> pcm;
  double fromMs = 0, toMs = 0;  // the stretch to judge
};

void Record(const Case& c, Recorded* out) {
  PublishPeers peers;
  peers.screen = "320x240x24";
  ASSERT_TRUE(peers.Start()) << peers.error;
  const Train train = c.train;
  test_support::PulseBeeper player(peers.pulse.ServerAddress(), peers.pulse.SinkName(), [train](int64_t atNs) {
    return train == Train::kChirps ? test_support::ChirpTrain(atNs, kAmplitude)
                                   : test_support::BurstTrain(atNs, kAmplitude);
  });
  player.Start();
  StatusLog log;
  ManagerPtr manager(CreateRtmpPublishManagerWith(&log, DefaultManagerFactories()));
  ASSERT_TRUE(peers.Configure(manager.get(), c.name, c.rate, c.channels, 320, 240, kFps));
  std::vector<char> reply(kSendCmdReplyBufferSize);
  char* replyText = reply.data();
  ASSERT_TRUE(manager->SendCmd(
      R"({"cmd":"ScreenCaptureSettings","params":{"isFollowCursor":false,"isFullScreen":true}})", &replyText));
  if (c.suppression == Suppression::kOnBeforeLive) {
    manager->EnableNoiseSuppression(true);
    EXPECT_EQ(manager->SetNoiseSuppressionPara(20, 3), 0);
  } else if (c.suppression == Suppression::kWithGainControl) {
    manager->EnableNoiseSuppression(true);
    // Brought to a level the silence detector takes for sound: this suite
    // is not about the quiet-state bit rate.
    EXPECT_EQ(manager->SetAgcLevel(80), 0);
  }
  ASSERT_TRUE(manager->StartPublish());
  ASSERT_TRUE(log.WaitFor(kPublishStart, 1, 15000)) << log.Dump();
  ASSERT_TRUE(log.WaitForSound(10000)) << log.Dump();
  if (c.suppression == Suppression::kOnWhileLive) {
    Hold(6000);
    manager->EnableNoiseSuppression(true);
    // Settings changed while it runs start it anew: that must not show either.
    Hold(6000);
    EXPECT_EQ(manager->SetNoiseSuppressionPara(20, 3), 0);
    Hold(8000);
  } else {
    Hold(20000);
  }
  ASSERT_TRUE(manager->StopPublish());
  manager.reset();
  player.Stop();
  peers.nginx.Stop();
  EXPECT_EQ(log.Count(kHushgainInitError), 0);

  std::vector<uint8_t> bytes;
  const test_support::TempDir dir("strivon-noise");
  ASSERT_TRUE(DecodeSound(peers.nginx.RecordingPath(c.name), dir, c.rate, 1, 0, &bytes));
  out->pcm.resize(bytes.size() / 2);
  std::memcpy(out->pcm.data(), bytes.data(), out->pcm.size() * 2);
  // From when the microphone's sound has settled to shortly before the stop,
  // whose last moments are still in the encoder.
  const long long audibleMs = AudibleFromMs(bytes, c.rate, 1);
  ASSERT_GE(audibleMs, 0) << "no sound recorded";
  out->fromMs = static_cast<double>(audibleMs) + 1500;
  out->toMs = static_cast<double>(out->pcm.size()) * 1000.0 / c.rate - 1000;
  ASSERT_GT(out->toMs - out->fromMs, 15000) << "too little sound recorded";
}

class NoiseSuppressionRun : public ::testing::TestWithParam<Case> {};

TEST_P(NoiseSuppressionRun, KeepsTheSignalWholeAndInPlace) {
  const Case& c = GetParam();
  Recorded recorded;
  ASSERT_NO_FATAL_FAILURE(Record(c, &recorded));
  const std::vector<int16_t>& pcm = recorded.pcm;
  const double fromMs = recorded.fromMs, toMs = recorded.toMs;

  const int allowedSteps = c.suppression == Suppression::kOnWhileLive ? 1 : 0;
  std::vector<double> starts;
  size_t dropouts = 0, brokenBursts = 0;
  double shortestBurstMs = 1e9, dropoutMs = 0;
  if (c.train == Train::kChirps) {
    const std::vector<Dropout> found = test_support::FindDropouts(pcm, c.rate, fromMs, toMs);
    dropouts = found.size();
    for (const Dropout& d : found) dropoutMs += d.lengthMs;
    EXPECT_EQ(dropouts, 0u) << test_support::Describe(found);
    starts = test_support::ChirpStartsMs(pcm, c.rate, fromMs, toMs);
    EXPECT_GE(starts.size(), static_cast<size_t>((toMs - fromMs) / test_support::kChirpPeriodMs) - 1);
  } else {
    const std::vector<Burst> bursts = test_support::FindBursts(pcm, c.rate, fromMs, toMs);
    EXPECT_GE(bursts.size(), static_cast<size_t>((toMs - fromMs) / test_support::kBurstPeriodMs) - 1);
    for (const Burst& b : bursts) {
      starts.push_back(b.onsetMs);
      shortestBurstMs = std::min(shortestBurstMs, b.soundMs);
      dropouts += static_cast<size_t>(b.holes);
      dropoutMs += b.lengthMs - b.soundMs;
      const bool whole = b.holes == 0 && b.soundMs >= test_support::kBurstMs - 10 &&
                         b.lengthMs <= test_support::kBurstMs + 15;
      brokenBursts += !whole;
      EXPECT_TRUE(whole) << "the burst at " << b.onsetMs << " ms: " << b.soundMs << " ms of sound over "
                         << b.lengthMs << " ms, " << b.holes << " holes";
    }
  }
  const std::vector<double> lateness =
      test_support::LatenessMs(starts, c.train == Train::kChirps ? test_support::kChirpPeriodMs
                                                                 : test_support::kBurstPeriodMs);
  double stepMs = 0;
  const double spreadMs = test_support::SpreadMs(lateness, allowedSteps, &stepMs);
  EXPECT_LE(spreadMs, kSpreadMs) << "the sound's delay moved: lateness in ms " << Join(lateness);
  EXPECT_LE(stepMs, kSuppressionFrameMs) << "switching suppression on moved the sound";
  const double wholeSpreadMs = test_support::SpreadMs(lateness);
  std::printf("figures: %s: %zu dropouts (%.0f ms) in %.1f s, %zu of %zu bursts broken (shortest %.0f ms of sound), "
              "delay spread %.1f ms (%.1f ms over the whole run, largest step %.1f ms)\n",
              c.name, dropouts, dropoutMs, (toMs - fromMs) / 1000, brokenBursts,
              c.train == Train::kBursts ? starts.size() : size_t{0}, c.train == Train::kBursts ? shortestBurstMs : 0.0,
              spreadMs, wholeSpreadMs, stepMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoiseSuppressionRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The judges on sound made here: they must find what was put in, at any
// level, and nothing in clean sound.
std::vector<int16_t> MadeTrain(Train train, int rate, double seconds, double amplitude, int64_t offsetNs = 0) {
  std::vector<int16_t> pcm(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < pcm.size(); ++i) {
    const int64_t atNs = offsetNs + static_cast<int64_t>(i) * 1000000000 / rate;
    const double v = train == Train::kChirps ? test_support::ChirpTrain(atNs, amplitude)
                                             : test_support::BurstTrain(atNs, amplitude);
    pcm[i] = static_cast<int16_t>(std::lround(v * 32767));
  }
  return pcm;
}

void Silence(std::vector<int16_t>* pcm, int rate, double atMs, double ms) {
  const auto from = static_cast<size_t>(atMs * rate / 1000);
  std::fill(pcm->begin() + static_cast<long>(from), pcm->begin() + static_cast<long>(from + ms * rate / 1000), 0);
}

TEST(SoundTrainJudge, FindsEachDropoutInChirpsAtAnyLevelAndNoneInCleanOnes) {
  constexpr int kRate = 44100;
  for (double amplitude : {0.5, 0.003}) {  // -6 and -50 dBFS
    std::vector<int16_t> pcm = MadeTrain(Train::kChirps, kRate, 6.0, amplitude, 250000000);
    EXPECT_EQ(test_support::FindDropouts(pcm, kRate, 100, 5900).size(), 0u) << amplitude;
    Silence(&pcm, kRate, 760, 12);   // in a chirp's foot, near 400 Hz
    Silence(&pcm, kRate, 3740, 4);   // the shortest judged
    const std::vector<Dropout> found = test_support::FindDropouts(pcm, kRate, 100, 5900);
    ASSERT_EQ(found.size(), 2u) << amplitude << " " << test_support::Describe(found);
    EXPECT_NEAR(found[0].atMs, 760, 2);
    EXPECT_NEAR(found[0].lengthMs, 12, 2);
    EXPECT_GE(found[0].depthDb, 40);
    EXPECT_NEAR(found[1].atMs, 3740, 2);
  }
}

TEST(SoundTrainJudge, FindsWhereEachChirpStartsToTheSample) {
  constexpr int kRate = 48000;
  std::vector<int16_t> pcm = MadeTrain(Train::kChirps, kRate, 8.0, 0.01, 300000000);
  // From the 6th chirp on, 15 ms later: a stretch of silence put in.
  const size_t at = static_cast<size_t>(4.9 * kRate);
  pcm.insert(pcm.begin() + static_cast<long>(at), static_cast<size_t>(0.015 * kRate), int16_t{0});
  const std::vector<double> starts = test_support::ChirpStartsMs(pcm, kRate, 0, 8000);
  ASSERT_EQ(starts.size(), 8u);
  EXPECT_NEAR(starts[0], 700, 0.05);
  const std::vector<double> lateness = test_support::LatenessMs(starts, test_support::kChirpPeriodMs);
  EXPECT_NEAR(lateness[4], 0, 0.05);
  EXPECT_NEAR(lateness[5], 15, 0.05);
  double stepMs = 0;
  EXPECT_NEAR(test_support::SpreadMs(lateness), 15, 0.05);
  EXPECT_NEAR(test_support::SpreadMs(lateness, 1, &stepMs), 0, 0.05);
  EXPECT_NEAR(stepMs, 15, 0.05);
}

TEST(SoundTrainJudge, MeasuresEachBurstAndTheHolesInIt) {
  constexpr int kRate = 44100;
  for (double amplitude : {0.5, 0.003}) {
    std::vector<int16_t> pcm = MadeTrain(Train::kBursts, kRate, 4.0, amplitude, 100000000);
    Silence(&pcm, kRate, 1450, 12);  // inside the burst at 1400 ms
    Silence(&pcm, kRate, 2570, 30);  // the end of the burst at 2400 ms
    // The codec's smear after the burst at 2900 ms, 18 dB down: neither
    // burst nor hole.
    for (size_t i = 3104 * kRate / 1000; i < 3114 * kRate / 1000; ++i)
      pcm[i] = static_cast<int16_t>(std::lround(0.12 * amplitude * 32767 * std::sin(2 * M_PI * 1000 * i / kRate)));
    const std::vector<Burst> bursts = test_support::FindBursts(pcm, kRate, 100, 3900);
    ASSERT_EQ(bursts.size(), 7u) << amplitude;  // the one under way at 100 ms is left out
    for (const Burst& b : bursts) {
      SCOPED_TRACE(b.onsetMs);
      const bool cut = std::abs(b.onsetMs - 2400) < 2, holed = std::abs(b.onsetMs - 1400) < 2;
      EXPECT_NEAR(b.soundMs, cut ? 170 : holed ? 188 : 200, 3);
      EXPECT_EQ(b.holes, holed ? 1 : 0);
    }
    EXPECT_NEAR(bursts[0].onsetMs, 400, 1);
  }
}

}  // namespace
