// A media file played in a loop while live, as the presenter's program loops
// it: each time the library reports the end of the file the program plays
// it again (PlayFile). A 3 s sine with moving pictures, looped twice, is
// judged on what nginx recorded: the sine goes on through each loop point
// without a hole longer than a frame of sound, and the pictures keep their
// rate.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "strivon/StatusWords.h"
#include "tests/publish/publish_support.h"
#include "tests/support/stream_health.h"

using namespace publish_test;
using namespace strivon_status;

namespace {

constexpr int kWidth = 320, kHeight = 180, kFps = 25, kRate = 44100;
constexpr int kFileMs = 3000;
constexpr int kLoops = 2;
// One AAC frame of sound (1024 samples) and a little more.
constexpr double kLongestQuietMs = 25;
// How much later than the end the program may ask for the next pass.
constexpr int kLateAnswerMs = 100;

// Counts the library's end-of-file events.
class EndOfFileLog : public StatusLog {
 public:
  bool OnMessage(const char* json) override {
    if (json && std::strstr(json, kEventVexaCapturePlayComplete)) {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_ends;
      m_changed.notify_all();
    }
    return StatusLog::OnMessage(json);
  }
  bool WaitForEnds(int count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ends >= count; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_ends = 0;
};

TEST(PublishFileLoop, TheSoundGoesOnThroughEachLoopPointAndThePicturesKeepTheirRate) {
  PublishPeers peers;
  ASSERT_TRUE(peers.Start()) << peers.error;
  test_support::TempDir dir{"strivon-file-loop"};
  const std::string clip = dir.File("clip.mp4");
  const auto made = test_support::RunFfmpeg(
      {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-f", "lavfi", "-i",
       "testsrc=size=320x180:rate=25:duration=3", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "25", "-c:a", "aac",
       "-shortest", clip});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  EndOfFileLog log;
  ManagerPtr manager(CreateRtmpPublishManagerWith(&log, DefaultManagerFactories()));
  ASSERT_TRUE(peers.Configure(manager.get(), "loop", kRate, 2, kWidth, kHeight, kFps));
  manager->SetVideoSource(2, 0, clip.c_str(), kFps, 2 * kFps);
  ASSERT_TRUE(manager->StartPublish());
  ASSERT_TRUE(log.WaitFor(kPublishStart, 1, 15000)) << log.Dump();
  for (int loop = 1; loop <= kLoops; ++loop) {
    ASSERT_TRUE(log.WaitForEnds(loop, kFileMs + 5000)) << "pass " << loop << " never ended";
    // From another thread than the library's, as the program's window does:
    // at once, and the second time as a window busy for a moment would.
    std::this_thread::sleep_for(std::chrono::milliseconds(loop == 1 ? 0 : kLateAnswerMs));
    ASSERT_TRUE(manager->PlayFile());
  }
  ASSERT_TRUE(log.WaitForEnds(kLoops + 1, kFileMs + 5000)) << "the last pass never ended";
  EXPECT_TRUE(manager->StopPublish());
  manager.reset();
  peers.nginx.Stop();

  const std::string recording = peers.nginx.RecordingPath("loop");
  std::vector<uint8_t> pcm;
  ASSERT_TRUE(DecodeSound(recording, dir, kRate, 1, 0, &pcm));
  const auto [quietMs, quietAtMs] = LongestQuietMs(pcm, kRate);
  const double audibleMs = pcm.size() / 2 * 1000.0 / kRate - AudibleFromMs(pcm, kRate, 1);
  std::printf("figures: %.1f s of the sine, the longest quiet stretch in it %.1f ms at %.2f s\n", audibleMs / 1000,
              quietMs, quietAtMs / 1000);
  EXPECT_GT(audibleMs, (kLoops + 1) * kFileMs - 500.0) << "the passes were not all recorded";
  EXPECT_LE(quietMs, kLongestQuietMs) << "a hole in the sound at " << quietAtMs << " ms";

  std::vector<test_support::ProbedPacket> packets;
  ASSERT_TRUE(test_support::ProbePackets(recording, &packets));
  long long previous = -1, largestGap = 0, largestGapAt = 0;
  for (const auto& packet : packets) {
    if (packet.codecType != "video") continue;
    if (previous >= 0 && packet.dtsMs - previous > largestGap) {
      largestGap = packet.dtsMs - previous;
      largestGapAt = previous;
    }
    previous = packet.dtsMs;
  }
  std::printf("figures: the largest picture gap %lld ms at %.2f s\n", largestGap, largestGapAt / 1000.0);
  EXPECT_LE(largestGap, 1000 / kFps * 3 / 2) << "at " << largestGapAt << " ms";
  test_support::StreamHealth health;
  ASSERT_TRUE(test_support::MeasureStreamHealth(recording, 1000, &health));
  EXPECT_EQ(test_support::StreamHealthProblems(health, kFps), "");
}

}  // namespace
