// A stalling X server, judged by what nginx-rtmp recorded: the private Xvfb
// is stopped for 150 ms once a second, as some machines' servers stall, and
// the screen is published with the microphone's tone for 20 s. A stalled
// screen shows as its last picture again, so after the start-up stretch
// every second holds exactly the frame rate in pictures, no two pictures lie
// more than one and a half periods apart and everything decodes. One case
// per rate: 1280x720 at 25, 640x360 at 15 and at 60.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "strivon/StatusWords.h"
#include "tests/publish/publish_support.h"
#include "tests/support/stream_health.h"

using namespace publish_test;
using namespace strivon_status;

namespace {

constexpr int kStallMs = 150, kStallEveryMs = 1000;
constexpr int kPublishMs = 20000;
// Left out of the judgement: the start-up stretch and the stop's last second.
constexpr long long kSkipFirstMs = 2000, kSkipLastMs = 1000;

// What the pictures' stamps show from kSkipFirstMs after the first picture
// to kSkipLastMs before the last.
struct Cadence {
  int seconds = 0;  // judged
  int fewest = 0, most = 0;
  long long fewestAt = 0, mostAt = 0;  // the second, from the first picture on
  double largestGapMs = 0;
};

// Stamps are whole ms, so at 15 or 60 fps (periods of 66.7 and 16.7 ms)
// counting stamps in [k, k+1) s would move a picture whose slot lies within
// a ms of a second's edge into the next second, now and then, depending on
// how the stamps were rounded. Each picture is therefore counted in the
// second of the slot it stands for: the nearest point of the frame grid,
// laid through the stamps' own phase. At 25 fps (exact 40 ms stamps) that is
// the same as counting stamps. A picture missing or one too many in a second
// still counts one off; one moved into its neighbour's slot leaves a gap
// that the largest-gap check sees.
Cadence MeasureCadence(std::vector<long long> stamps, int fps) {
  Cadence cadence;
  std::sort(stamps.begin(), stamps.end());
  if (stamps.size() < 2) return cadence;
  const double periodMs = 1000.0 / fps;
  const long long first = stamps.front();
  // The grid's phase: the stamps' mean offset from the first one's grid,
  // taken round the period's circle so offsets of nearly +P/2 and -P/2 agree.
  double sine = 0, cosine = 0;
  for (long long stamp : stamps) {
    const double angle = 2 * M_PI * static_cast<double>(stamp - first) / periodMs;
    sine += std::sin(angle);
    cosine += std::cos(angle);
  }
  const double phase = std::atan2(sine, cosine) / (2 * M_PI) * periodMs;
  const auto slotOf = [&](long long stamp) {
    return std::llround((static_cast<double>(stamp - first) - phase) / periodMs);
  };

  const long long firstSecond = kSkipFirstMs / 1000;
  // Whole seconds that end at least kSkipLastMs before the last picture.
  const long long endSecond = (slotOf(stamps.back()) - fps * kSkipLastMs / 1000) / fps;
  std::map<long long, int> perSecond;
  for (long long second = firstSecond; second < endSecond; ++second) perSecond[second] = 0;
  for (size_t i = 0; i < stamps.size(); ++i) {
    const long long slot = slotOf(stamps[i]);
    const long long second = slot >= 0 ? slot / fps : -1;
    if (second < firstSecond || second >= endSecond) continue;
    ++perSecond[second];
    if (i > 0 && slotOf(stamps[i - 1]) >= firstSecond * fps)
      cadence.largestGapMs = std::max(cadence.largestGapMs, static_cast<double>(stamps[i] - stamps[i - 1]));
  }
  cadence.seconds = static_cast<int>(perSecond.size());
  if (perSecond.empty()) return cadence;
  cadence.fewest = cadence.most = perSecond.begin()->second;
  cadence.fewestAt = cadence.mostAt = perSecond.begin()->first;
  for (const auto& [second, count] : perSecond) {
    if (count < cadence.fewest) cadence.fewest = count, cadence.fewestAt = second;
    if (count > cadence.most) cadence.most = count, cadence.mostAt = second;
  }
  return cadence;
}

void PublishWhileTheXServerStalls(int width, int height, int fps) {
  PublishPeers peers;
  peers.screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  ASSERT_TRUE(peers.Start()) << peers.error;
  ASSERT_TRUE(peers.pulse.PlayTone(1000, 120000));
  StatusLog log;
  ManagerPtr manager(CreateRtmpPublishManagerWith(&log, DefaultManagerFactories()));
  const std::string stream = "stalls" + std::to_string(fps);
  ASSERT_TRUE(peers.Configure(manager.get(), stream, 44100, 2, width, height, fps));
  std::vector<char> reply(kSendCmdReplyBufferSize);
  char* replyText = reply.data();
  ASSERT_TRUE(manager->SendCmd(
      R"({"cmd":"ScreenCaptureSettings","params":{"isFollowCursor":false,"isFullScreen":true}})", &replyText));

  // Stalling from before the start on, as on a machine whose server does.
  peers.xvfb.StartStalls(kStallMs, kStallEveryMs);
  ASSERT_TRUE(manager->StartPublish());
  ASSERT_TRUE(log.WaitFor(kPublishStart, 1, 15000)) << log.Dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(kPublishMs));
  EXPECT_TRUE(manager->StopPublish());
  manager.reset();
  peers.xvfb.StopStalls();
  const uint64_t stalls = peers.xvfb.StallsDone();
  peers.nginx.Stop();

  const std::string recording = peers.nginx.RecordingPath(stream);
  std::vector<test_support::ProbedPacket> packets;
  std::string error;
  ASSERT_TRUE(test_support::ProbePackets(recording, &packets, &error)) << recording << ": " << error;
  std::vector<long long> pictures;
  for (const auto& p : packets)
    if (p.codecType == "video" && p.ptsMs >= 0) pictures.push_back(p.ptsMs);
  const Cadence cadence = MeasureCadence(pictures, fps);
  test_support::StreamHealth health;
  ASSERT_TRUE(test_support::MeasureStreamHealth(recording, kSkipFirstMs, &health, &error)) << error;
  std::printf("figures: %dx%d at %d fps, %llu stalls of %d ms: pictures per second %d..%d over %d s (fewest at "
              "%lld s, most at %lld s), largest gap %.0f ms; %s\n",
              width, height, fps, static_cast<unsigned long long>(stalls), kStallMs, cadence.fewest, cadence.most,
              cadence.seconds, cadence.fewestAt, cadence.mostAt, cadence.largestGapMs,
              test_support::DescribeStreamHealth(health).c_str());

  EXPECT_GT(stalls, 15u) << "the X server hardly stalled";
  // The pictures start with the microphone's first sound, up to 2 s into
  // the recording.
  EXPECT_GE(cadence.seconds, kPublishMs / 1000 - 7) << "the recording is short";
  EXPECT_EQ(cadence.fewest, fps) << "second " << cadence.fewestAt;
  EXPECT_EQ(cadence.most, fps) << "second " << cadence.mostAt;
  EXPECT_LE(cadence.largestGapMs, 1.5 * 1000.0 / fps);
  EXPECT_EQ(health.decodeErrors, 0) << health.decodeErrorText;
}

TEST(PublishStalls, At1280x720And25FpsEverySecondHoldsItsPictures) { PublishWhileTheXServerStalls(1280, 720, 25); }
TEST(PublishStalls, At640x360And15FpsEverySecondHoldsItsPictures) { PublishWhileTheXServerStalls(640, 360, 15); }
TEST(PublishStalls, At640x360And60FpsEverySecondHoldsItsPictures) { PublishWhileTheXServerStalls(640, 360, 60); }

}  // namespace
