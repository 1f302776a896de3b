// The quiet-state bit rate at a real server. A tone at a tenth of full
// scale is quiet enough, at the publish volume of 80, for the silence
// detector to take it for silence: five seconds in, the stream drops to its
// low bit rate, and when loud sound follows it goes back up. Judged on what
// nginx-rtmp recorded: both switches happen (the sound's packets shrink and
// grow again), and the tone goes on through both without a silent stretch of
// 20 ms or more. Once from the microphone (a PulseAudio null sink's
// monitor), once from a media file with the same sound.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "strivon/StatusWords.h"
#include "tests/publish/publish_support.h"

using namespace publish_test;
using namespace strivon_status;

namespace {

constexpr int kRate = 44100, kWidth = 320, kHeight = 180, kFps = 25;
constexpr int kQuietMs = 8000, kLoudMs = 4000;
// 0.1 of full scale at this volume peaks at 2621, under the detector's 3275;
// the loud part (0.5) is well over it.
constexpr int kVolume = 80;
constexpr double kLongestHoleMs = 20;
// A packet of the low rate (16 kbit/s: about 90 bytes) and one of the
// configured rate (about 255 bytes).
constexpr int kLowPacketBytes = 150, kHighPacketBytes = 200;

// ffmpeg's expression for the sound: the quiet tone, then the loud one, in phase.
std::string QuietThenLoudExpression(int hz) {
  return "if(lt(t," + std::to_string(kQuietMs / 1000.0) + "),0.1,0.5)*sin(2*PI*" + std::to_string(hz) + "*t)";
}

// Tells when the media file has played to its end.
class FileEndLog : public StatusLog {
 public:
  bool OnMessage(const char* json) override {
    if (json && std::strstr(json, kEventVexaCapturePlayComplete)) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_ended = true;
      m_changed.notify_all();
    }
    return StatusLog::OnMessage(json);
  }
  bool WaitForEnd(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ended; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_ended = false;
};

struct QuietCase {
  const char* name;
  bool fromFile;  // the media file rather than the microphone
  int hz;
};

class QuietThenLoud : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietThenLoud, BothBitRateSwitchesHappenAndNoSoundIsLost) {
  const QuietCase& c = GetParam();
  PublishPeers peers;
  peers.screen = "640x360x24";
  ASSERT_TRUE(peers.Start()) << peers.error;
  test_support::TempDir dir{"strivon-quiet-bitrate"};
  const std::string sound = "aevalsrc=exprs='" + QuietThenLoudExpression(c.hz) + "':s=" + std::to_string(kRate) +
                            ":c=stereo:d=" + std::to_string((kQuietMs + kLoudMs) / 1000.0);
  const std::string media = dir.File(c.fromFile ? "clip.mp4" : "sound.wav");
  const auto made =
      c.fromFile
          ? test_support::RunFfmpeg({"-v", "error", "-f", "lavfi", "-i", sound, "-f", "lavfi", "-i",
                                     "testsrc=size=320x180:rate=25:duration=" +
                                         std::to_string((kQuietMs + kLoudMs) / 1000.0),
                                     "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "25", "-c:a", "aac", "-b:a",
                                     "192k", "-shortest", media})
          : test_support::RunFfmpeg({"-v", "error", "-f", "lavfi", "-i", sound, "-c:a", "pcm_s16le", media});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  FileEndLog log;
  ManagerPtr manager(CreateRtmpPublishManagerWith(&log, DefaultManagerFactories()));
  ASSERT_TRUE(peers.Configure(manager.get(), "quiet", kRate, 2, kWidth, kHeight, kFps));
  manager->SetPublishVolume(kVolume, false);
  if (c.fromFile) manager->SetVideoSource(2, 0, media.c_str(), kFps, 2 * kFps);
  ASSERT_TRUE(manager->StartPublish());
  // Played as the capture starts, so the detector's five seconds end inside
  // the quiet part; a second of player buffer outlasts a loaded machine's
  // stalls, which would leave holes of their own.
  if (!c.fromFile) {
    ASSERT_TRUE(peers.pulse.PlayWav(media, 1000));
  }
  ASSERT_TRUE(log.WaitFor(kPublishStart, 1, 15000)) << log.Dump();
  const int playMs = kQuietMs + kLoudMs + 15000;
  if (c.fromFile) {
    ASSERT_TRUE(log.WaitForEnd(playMs)) << "the file never ended";
  } else {
    ASSERT_TRUE(peers.pulse.WaitPlayback(playMs)) << "the sound never finished playing";
  }
  EXPECT_TRUE(manager->StopPublish());
  manager.reset();
  peers.nginx.Stop();

  const std::string recording = peers.nginx.RecordingPath("quiet");
  std::vector<uint8_t> pcm;
  ASSERT_TRUE(DecodeSound(recording, dir, kRate, 1, 0, &pcm));
  const long long toneFromMs = AudibleFromMs(pcm, kRate, 1);
  ASSERT_GE(toneFromMs, 0) << "no sound recorded";

  // The low bit rate: the longest run of small sound packets, after large
  // ones, on the decoded sound's clock (which starts with the first sound
  // packet).
  std::vector<test_support::ProbedPacket> packets;
  ASSERT_TRUE(test_support::ProbePackets(recording, &packets));
  long long firstSoundMs = -1, lowFromMs = -1, highAgainMs = -1, runFromMs = -1;
  bool high = false;
  int lowCount = 0, lowBytes = 0, runCount = 0, runBytes = 0;
  for (const auto& p : packets) {
    if (p.codecType != "audio") continue;
    if (firstSoundMs < 0) firstSoundMs = p.dtsMs;
    const long long atMs = p.dtsMs - firstSoundMs;
    if (p.size <= kLowPacketBytes && high) {
      if (runCount++ == 0) runFromMs = atMs;
      runBytes += p.size;
      continue;
    }
    if (runCount > lowCount) {
      lowFromMs = runFromMs;
      highAgainMs = p.size >= kHighPacketBytes ? atMs : -1;
      lowCount = runCount;
      lowBytes = runBytes;
    }
    runCount = runBytes = 0;
    high = high || p.size >= kHighPacketBytes;
  }
  // Where the loud part begins (the quiet one peaks at 2621).
  long long loudFromMs = -1;
  for (size_t i = 0; i + 1 < pcm.size() && loudFromMs < 0; i += 2)
    if (std::abs(int{static_cast<int16_t>(pcm[i] | pcm[i + 1] << 8)}) > 8000) loudFromMs = i / 2 * 1000 / kRate;
  ASSERT_GE(loudFromMs, 0) << "the loud part was not recorded";
  ASSERT_GE(lowFromMs, 0) << "the quiet tone never lowered the bit rate";
  ASSERT_GE(highAgainMs, 0) << "the loud sound never raised it again";

  // Each switch judged on the second of sound either side of it: a hole
  // elsewhere has another cause (a capture stalled on a loaded machine).
  const auto around = [&](long long atMs) {
    const auto sample = [&](long long ms) {
      return static_cast<size_t>(std::clamp<long long>(ms * kRate / 1000 * 2, 0, static_cast<long long>(pcm.size())));
    };
    const size_t from = sample(atMs - 1000), to = sample(atMs + 1000);
    auto hole = LongestQuietMs({pcm.begin() + from, pcm.begin() + to}, kRate);
    hole.second += from / 2 * 1000.0 / kRate;
    return hole;
  };
  const auto [downHoleMs, downHoleAtMs] = around(lowFromMs);
  const auto [upHoleMs, upHoleAtMs] = around(highAgainMs);
  const auto [anyHoleMs, anyHoleAtMs] = LongestQuietMs(pcm, kRate);
  std::printf(
      "figures: the tone from %.2f s, loud from %.2f s, the low bit rate from %.2f s to %.2f s (%d bytes a packet); "
      "the longest silent stretch %.1f ms at %.2f s around the first switch, %.1f ms at %.2f s around the second, "
      "%.1f ms at %.2f s in all\n",
      toneFromMs / 1000.0, loudFromMs / 1000.0, lowFromMs / 1000.0, highAgainMs / 1000.0, lowBytes / lowCount,
      downHoleMs, downHoleAtMs / 1000.0, upHoleMs, upHoleAtMs / 1000.0, anyHoleMs, anyHoleAtMs / 1000.0);
  EXPECT_LT(downHoleMs, kLongestHoleMs) << "sound lost at " << downHoleAtMs << " ms";
  EXPECT_LT(upHoleMs, kLongestHoleMs) << "sound lost at " << upHoleAtMs << " ms";
  // Both switches while the tone sounds: the first inside its quiet part,
  // the second where the loud part begins (its packets begin a frame and
  // the codec's delay before the sound they were encoded from).
  EXPECT_GT(lowFromMs, toneFromMs + 500);
  EXPECT_LT(lowFromMs, loudFromMs - 1000);
  EXPECT_NEAR(highAgainMs, loudFromMs, 500);
}

INSTANTIATE_TEST_SUITE_P(Sources, QuietThenLoud,
                         ::testing::Values(QuietCase{"Microphone1kHz", false, 1000}, QuietCase{"MediaFile300Hz", true, 300}),
                         [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

// The silence judge hears a quiet tone as sound and a 20 ms hole in it as a hole.
std::vector<uint8_t> QuietTone(int hz, int ms, int holeAtMs, int holeMs, int holeLevel) {
  std::vector<uint8_t> pcm;
  const int count = kRate * ms / 1000;
  for (int i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const bool inHole = t * 1000 >= holeAtMs && t * 1000 < holeAtMs + holeMs;
    const auto s = static_cast<int16_t>(inHole ? (i % 2 ? holeLevel : -holeLevel)
                                               : std::lround(0.08 * 32767 * std::sin(2 * M_PI * hz * t)));
    pcm.push_back(static_cast<uint8_t>(s & 0xFF));
    pcm.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return pcm;
}

TEST(QuietJudge, HearsAQuietToneAsSoundAndATwentyMsHoleInItAsAHole) {
  for (int hz : {300, 1000}) {
    EXPECT_LT(LongestQuietMs(QuietTone(hz, 3000, 0, 0, 0), kRate).first, 1.0) << hz << " Hz";
    for (int level : {0, 200}) {
      const auto [ms, atMs] = LongestQuietMs(QuietTone(hz, 3000, 1500, 20, level), kRate);
      EXPECT_GE(ms, kLongestHoleMs) << hz << " Hz, hole at level " << level;
      EXPECT_LT(ms, kLongestHoleMs + 1) << hz << " Hz, hole at level " << level;
      EXPECT_NEAR(atMs, 1500, 1) << hz << " Hz";
    }
  }
}

}  // namespace
