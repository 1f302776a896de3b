// The desktop sound's options through the public interface, judged by what
// nginx-rtmp recorded. The microphone records a steady 600 Hz tone; the
// desktop sound is the default sink's monitor, carrying the beeper's 1 kHz
// tone with a 2.5 kHz burst at every whole second. The background sound is
// muted for a while; a 1.7 kHz tone is played into the desktop sink only
// during the mute (and once, briefly, before it: the proof that the judge
// hears it on the recording). Nothing of the mute may be heard on the
// recording, the bursts after the unmute keep the seconds they kept before
// it, and while muted a sound unit is not held back for a desktop sound that
// is not mixed.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/outside/OutsideFactories.h"
#include "strivon/StatusWords.h"
#include "tests/publish/publish_support.h"
#include "tests/publish/sync_marks.h"
#include "tests/support/process.h"
#include "tests/support/pulse_beeper.h"

using namespace publish_test;
using namespace strivon_status;

namespace {

constexpr int kRate = 44100;
constexpr double kMicrophoneHz = 600;
constexpr double kMuteToneHz = 1700;
// A window of the judge: short enough to find a fragment of a few tens of
// ms, long enough to tell 1.7 kHz from the other tones (its lobe is 50 Hz).
constexpr double kWindowMs = 40;
constexpr double kHopMs = 10;
constexpr double kHeardDb = -30;

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Where hz (within 1.5%, so a tone a few Hz off is heard as well) is louder
// than kHeardDb: stretches of windows, as [from, to) ms of pcm.
std::vector<std::pair<double, double>> HeardSpans(const std::vector<int16_t>& pcm, int rate, double hz) {
  const auto window = static_cast<size_t>(kWindowMs * rate / 1000);
  const auto hop = static_cast<size_t>(kHopMs * rate / 1000);
  std::vector<std::pair<double, double>> spans;
  bool inSpan = false;
  for (size_t start = 0; start + window <= pcm.size(); start += hop) {
    double loudest = 0;
    for (int k = -3; k <= 3; ++k) {
      const double w = 2 * M_PI * hz * (1 + 0.005 * k) / rate;
      std::complex<double> sum = 0;
      for (size_t i = 0; i < window; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / static_cast<double>(window));
        sum += hann * pcm[start + i] * std::polar(1.0, -w * static_cast<double>(i));
      }
      loudest = std::max(loudest, std::abs(sum));
    }
    // A full-scale sine reads 0 dB: the Hann window's sum is window / 2.
    const double db = 20 * std::log10(std::max(loudest * 4.0 / static_cast<double>(window) / 32768.0, 1e-9));
    const double atMs = (static_cast<double>(start) + static_cast<double>(window) / 2) * 1000.0 / rate;
    if (db >= kHeardDb && !inSpan) spans.emplace_back(atMs, atMs);
    if (db >= kHeardDb) spans.back().second = atMs + kHopMs;
    inSpan = db >= kHeardDb;
  }
  return spans;
}

// What the desktop and the microphone together sound like, with or without
// 60 ms of a tone 4 Hz off the mute tone at 1 s.
std::vector<int16_t> Synthetic(bool withMuteTone) {
  std::vector<int16_t> pcm(2 * kRate);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0.3 * std::sin(2 * M_PI * kMicrophoneHz * t) + 0.15 * std::sin(2 * M_PI * 1000 * t);
    if (std::fmod(t, 1.0) < 0.03) v += 0.25 * std::sin(2 * M_PI * 2500 * t);
    if (withMuteTone && t >= 1.0 && t < 1.06) v += 0.1 * std::sin(2 * M_PI * (kMuteToneHz + 4) * t);
    pcm[i] = static_cast<int16_t>(v * 32767);
  }
  return pcm;
}

TEST(DesktopSoundJudge, HearsAFragmentOfTheMuteToneAFewHertzOffAndNothingWithoutIt) {
  const auto with = HeardSpans(Synthetic(true), kRate, kMuteToneHz);
  ASSERT_EQ(with.size(), 1u);
  EXPECT_NEAR(with[0].first, 1000, 40);
  EXPECT_GE(with[0].second - with[0].first, 30);
  EXPECT_TRUE(HeardSpans(Synthetic(false), kRate, kMuteToneHz).empty());
}

struct MuteCase {
  const char* name;
  int muteMs;
};

class DesktopSoundOptions : public ::testing::TestWithParam<MuteCase> {
 protected:
  // Plays ms of hz into the desktop sink and returns once it was heard out
  // (paplay drains its stream before it ends).
  void PlayIntoDesktop(double hz, int ms) {
    const std::string wav = dir.File("desktop_tone.wav");
    ASSERT_TRUE(test_support::WriteToneWav(wav, hz, ms));
    std::vector<std::string> argv = {"env"};
    for (const auto& e : peers.pulse.ClientEnvironment()) argv.push_back(e);
    argv.insert(argv.end(), {"paplay", "--latency-msec=50", "--device=strivon_desktop", wav});
    test_support::ChildProcess player;
    ASSERT_TRUE(player.Start(argv));
    int status = 0;
    ASSERT_TRUE(player.WaitForExit(ms + 10000, &status));
    ASSERT_EQ(status, 0);
  }

  PublishPeers peers;
  test_support::TempDir dir{"strivon-desktop-options"};
};

TEST_P(DesktopSoundOptions, MutedThenUnmuted) {
  const MuteCase c = GetParam();
  peers.screen = "320x240x24";
  ASSERT_TRUE(peers.Start()) << peers.error;
  ASSERT_TRUE(peers.pulse.AddNullSink("strivon_desktop", "Strivon Desktop")) << peers.pulse.error();
  ASSERT_TRUE(peers.pulse.SetDefaultSink("strivon_desktop")) << peers.pulse.error();
  ASSERT_TRUE(peers.pulse.PlayTone(kMicrophoneHz, 120000));
  test_support::PulseBeeper beeper(peers.pulse.ServerAddress(), "strivon_desktop");
  beeper.Start();
  OutsideFactoryTable table;
  const char* binary = std::getenv("STRIVON_BINARY_DIR");
  const std::string wexmoorFolder = std::string(binary ? binary : ".") + "/strivon";
  table.loadWexmoor = [wexmoorFolder] { return LoadWexmoor(wexmoorFolder); };
  SetOutsideFactories(table);
  StatusLog log;
  auto encoders = std::make_shared<EncoderLog>();
  ManagerFactories factories = DefaultManagerFactories();
  ObserveEncoders(&factories, encoders, true);
  ManagerPtr manager(CreateRtmpPublishManagerWith(&log, std::move(factories)));
  ASSERT_TRUE(peers.Configure(manager.get(), c.name, kRate, 2, 320, 240, 25));
  ASSERT_TRUE(manager->StartPublish());
  ASSERT_TRUE(log.WaitFor(kPublishStart, 1, 20000)) << log.Dump();
  ASSERT_TRUE(log.WaitForSound(20000)) << log.Dump();
  manager->EnableHookPlayer(true);
  Hold(3000);

  // The judge's proof: the mute tone, heard while the desktop is.
  const Clock::time_point controlAt = Clock::now();
  ASSERT_NO_FATAL_FAILURE(PlayIntoDesktop(kMuteToneHz, 400));
  Hold(1500);
  const Clock::time_point mutedAt = Clock::now();
  manager->SetBackgroundVolume(80, true);
  Hold(300);
  ASSERT_NO_FATAL_FAILURE(PlayIntoDesktop(kMuteToneHz, c.muteMs - 600));
  std::this_thread::sleep_until(std::max(mutedAt + std::chrono::milliseconds(c.muteMs), Clock::now() + std::chrono::milliseconds(300)));
  const Clock::time_point unmutedAt = Clock::now();
  manager->SetBackgroundVolume(80, false);
  Hold(5000);
  const Clock::time_point stoppedAt = Clock::now();
  ASSERT_TRUE(manager->StopPublish());
  manager.reset();
  ResetOutsideFactories();
  beeper.Stop();
  peers.nginx.Stop();
  EXPECT_EQ(log.Count(kLoadLibraryError) + log.Count(kDesktopAudioCaptureError), 0) << log.Dump();

  std::vector<int16_t> pcm;
  double firstMs = 0;
  std::string error;
  ASSERT_TRUE(MonoSound(peers.nginx.RecordingPath(c.name), dir.path(), kRate, &pcm, &firstMs, &error)) << error;
  // The decoded sound lies by its stamps only while they follow on.
  std::vector<test_support::ProbedPacket> packets;
  ASSERT_TRUE(test_support::ProbePackets(peers.nginx.RecordingPath(c.name), &packets, &error)) << error;
  long long lastPts = -1, largestStep = 0;
  for (const auto& p : packets) {
    if (p.codecType != "audio" || p.ptsMs < 0) continue;
    if (lastPts >= 0) largestStep = std::max(largestStep, p.ptsMs - lastPts);
    lastPts = p.ptsMs;
  }
  const auto spans = HeardSpans(pcm, kRate, kMuteToneHz);
  ASSERT_FALSE(spans.empty()) << "the mute tone is not heard even before the mute";
  // The first span is the proof, played while heard: it places the host's
  // clock on the recording to within the player's start.
  const auto onRecording = [&](Clock::time_point at) { return spans[0].first + MsSince(controlAt, at); };
  double leakedMs = 0;
  std::string leaks;
  for (size_t i = 1; i < spans.size(); ++i) {
    leakedMs += spans[i].second - spans[i].first;
    char one[96];
    std::snprintf(one, sizeof one, " %.0f ms at %.0f ms after the unmute", spans[i].second - spans[i].first,
                  spans[i].first - onRecording(unmutedAt));
    leaks += one;
  }

  // The seconds' bursts before the mute and from just after the unmute on.
  std::vector<double> before, after;
  for (double onset : BeepOnsetsMs(pcm, kRate, test_support::PulseBeeper::kBeepHz)) {
    if (onset < onRecording(mutedAt) - 500) before.push_back(std::fmod(onset, 1000.0));
    if (onset > onRecording(unmutedAt) + 500 && onset < onRecording(stoppedAt) - 500) after.push_back(onset);
  }
  const double phase = Median(before);
  std::vector<double> offBy;
  for (double onset : after) offBy.push_back(std::remainder(onset - phase, 1000.0));

  // How long after its own time each sound unit reached the encoder, while
  // heard (before the mute) and while muted.
  std::vector<double> heardDelay, mutedDelay;
  for (const EncoderLog::Unit& u : encoders->Units()) {
    if (u.video) continue;
    const double delay = MsSince(controlAt, u.at) - u.timestamp;
    if (u.at > controlAt && u.at < mutedAt) heardDelay.push_back(delay);
    if (u.at > mutedAt + std::chrono::seconds(1) && u.at < unmutedAt) mutedDelay.push_back(delay);
  }
  const double heldLessMs = Median(heardDelay) - Median(mutedDelay);

  std::printf("figures: muted %d ms: mute tone heard for %.0f ms while heard; from the mute %.0f ms on air%s; "
              "bursts after the unmute %zu, off their seconds by",
              c.muteMs, spans[0].second - spans[0].first, leakedMs, leaks.c_str(), offBy.size());
  for (double d : offBy) std::printf(" %+.1f", d);
  std::printf(" ms; a unit sent %.1f ms sooner while muted than while heard; largest step between sound stamps %lld "
              "ms\n", heldLessMs, largestStep);

  EXPECT_GE(spans[0].second - spans[0].first, 300) << "the judge must hear the proof whole";
  EXPECT_EQ(leakedMs, 0) << "sound played during the mute went on air:" << leaks;
  EXPECT_GE(before.size(), 3u);
  EXPECT_GE(after.size(), 3u) << "the desktop sound did not come back after the unmute";
  for (double d : offBy) EXPECT_NEAR(d, 0, 20) << "a burst after the unmute is off its second";
  // The send thread waits for the desktop sound of a unit only while that
  // sound is mixed.
  EXPECT_GT(heldLessMs, 10) << "units are held back for a muted desktop sound";
}

INSTANTIATE_TEST_SUITE_P(Mute, DesktopSoundOptions, ::testing::Values(MuteCase{"six", 6000}, MuteCase{"ten", 10000}),
                         [](const ::testing::TestParamInfo<MuteCase>& info) { return std::string(info.param.name); });

}  // namespace
