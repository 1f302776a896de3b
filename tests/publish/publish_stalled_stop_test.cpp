// A display that stops answering mid-broadcast, judged at nginx-rtmp: the
// private Xvfb is stopped (SIGSTOP) 3 s into the broadcast for 10 s, while a
// screen grab waits on it. One second into that stall the host stops the
// run, releases the manager, or makes its screen-capture calls; each call
// returns within 2 s. The recording up to then plays, a change the host
// asked for during the stall goes on air once the server answers again, and
// the screen is published again after the stall (on the same manager, or a
// fresh one after a release). A run started during the stall goes on without
// the screen and stops within 2 s too.
#include <cstdio>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "strivon/StatusWords.h"
#include "tests/publish/publish_support.h"
#include "tests/support/process_memory.h"

using namespace publish_test;
using namespace strivon_status;

namespace {

constexpr int kWidth = 640, kHeight = 360, kFps = 25;
constexpr int kStallAfterMs = 3000, kStallMs = 10000;
constexpr double kMostMs = 2000;

enum class DuringTheStall { kStopPublish, kRelease, kCaptureCalls, kStartAndStop };

struct Case {
  const char* name;
  DuringTheStall during;
};

double TimedMs(const std::function<void()>& call) {
  const Clock::time_point before = Clock::now();
  call();
  return MsSince(before);
}

// Top-left quarter red, bottom-right green, the rest blue: the screen pattern.
bool ShowsThePattern(const std::vector<uint8_t>& rgb) {
  const Rgb red = MeanColour(rgb, kWidth, 40, 40, 240, 100);
  const Rgb green = MeanColour(rgb, kWidth, 360, 220, 240, 100);
  const Rgb blue = MeanColour(rgb, kWidth, 360, 40, 240, 100);
  return red.r > 200 && red.b < 60 && green.g > 200 && green.r < 60 && blue.b > 200 && blue.r < 60;
}

bool AllRed(const std::vector<uint8_t>& rgb) {
  const Rgb whole = MeanColour(rgb, kWidth, 0, 0, kWidth, kHeight);
  return whole.r > 200 && whole.g < 60 && whole.b < 60;
}

class PublishStalledStop : public ::testing::TestWithParam<Case> {};

TEST_P(PublishStalledStop, EveryHostCallReturnsWithinTwoSeconds) {
  const Case& c = GetParam();
  PublishPeers peers;
  peers.screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
  ASSERT_TRUE(peers.Start()) << peers.error;
  ASSERT_TRUE(peers.pulse.PlayTone(1000, 120000));
  ScreenPattern pattern(kWidth, kHeight);
  ASSERT_TRUE(pattern.painted());
  // Every connection the runs open ends with them, the given-up one included.
  const int socketsBefore = test_support::OpenSockets();
  StatusLog log;
  ManagerPtr manager(CreateRtmpPublishManagerWith(&log, DefaultManagerFactories()));
  ASSERT_TRUE(peers.Configure(manager.get(), "stalled", 44100, 2, kWidth, kHeight, kFps));
  std::vector<char> reply(kSendCmdReplyBufferSize);
  char* replyText = reply.data();
  ASSERT_TRUE(manager->SendCmd(
      R"({"cmd":"ScreenCaptureSettings","params":{"isFollowCursor":false,"isFullScreen":true}})", &replyText));

  ASSERT_TRUE(manager->StartPublish());
  Clock::time_point publishedAt;
  ASSERT_TRUE(log.WaitFor(kPublishStart, 1, 15000, &publishedAt)) << log.Dump();
  // Replaces the instrument's short stalls: one long stall, kStallAfterMs on.
  peers.xvfb.StartStalls(kStallMs, kStallAfterMs + kStallMs);
  Clock::time_point stalledAt;
  ASSERT_TRUE(peers.xvfb.WaitForStall(kStallAfterMs + 5000, &stalledAt));
  std::this_thread::sleep_until(stalledAt + std::chrono::milliseconds(1000));

  std::string calls;  // each call's time, for the figures
  const auto expectQuick = [&](const char* what, const std::function<void()>& call) {
    const double ms = TimedMs(call);
    calls += std::string(what) + " " + std::to_string(static_cast<int>(ms)) + " ms; ";
    EXPECT_LE(ms, kMostMs) << what << " waited for the stalled display";
  };
  long long stoppedAtMs = 0;
  switch (c.during) {
    case DuringTheStall::kStopPublish:
      stoppedAtMs = static_cast<long long>(MsSince(publishedAt));
      expectQuick("StopPublish", [&] { EXPECT_TRUE(manager->StopPublish()); });
      break;
    case DuringTheStall::kRelease:
      stoppedAtMs = static_cast<long long>(MsSince(publishedAt));
      expectQuick("release", [&] { manager.reset(); });
      break;
    case DuringTheStall::kCaptureCalls:
      expectQuick("ShowCaptureFrame", [&] { manager->ShowCaptureFrame(1); });
      expectQuick("IsCaptureFrameShown", [&] { EXPECT_TRUE(manager->IsCaptureFrameShown()); });
      expectQuick("ScreenCaptureAuxA", [&] { manager->ScreenCaptureAuxA(); });
      expectQuick("SetCaptureWindow", [&] { manager->SetCaptureWindow(0); });
      // The red quarter alone, asked for while the display does not answer.
      expectQuick("setCaptrueArea", [&] { manager->setCaptrueArea(false, kWidth / 2, kHeight / 2, 0, 0); });
      break;
    case DuringTheStall::kStartAndStop:
      stoppedAtMs = static_cast<long long>(MsSince(publishedAt));
      expectQuick("StopPublish", [&] { EXPECT_TRUE(manager->StopPublish()); });
      manager->SetPublishUrl(("rtmp://127.0.0.1:" + std::to_string(peers.nginx.port())).c_str(), "live", "during");
      expectQuick("StartPublish", [&] { EXPECT_TRUE(manager->StartPublish()); });
      EXPECT_TRUE(log.WaitFor(kVideoCaptureError, 1, 3000, nullptr, kLevelError)) << log.Dump();
      expectQuick("StopPublish of the run started", [&] { EXPECT_TRUE(manager->StopPublish()); });
      break;
  }
  // The server answers again once the stall is over.
  const Clock::time_point stallEnds = stalledAt + std::chrono::milliseconds(kStallMs + 3000);
  while (peers.xvfb.StallsDone() < 1 && Clock::now() < stallEnds) Hold(50);
  ASSERT_GE(peers.xvfb.StallsDone(), 1u);
  peers.xvfb.StopStalls();
  std::printf("figures: %s: %s\n", c.name, calls.c_str());

  if (c.during == DuringTheStall::kCaptureCalls) {
    Hold(3000);
    EXPECT_TRUE(manager->IsCaptureFrameShown());
    stoppedAtMs = static_cast<long long>(MsSince(publishedAt));
    expectQuick("StopPublish", [&] { EXPECT_TRUE(manager->StopPublish()); });
  }
  // The screen again after the stall: the same manager, or a new one after a release.
  if (!manager) {
    manager.reset(CreateRtmpPublishManagerWith(&log, DefaultManagerFactories()));
    ASSERT_TRUE(peers.Configure(manager.get(), "again", 44100, 2, kWidth, kHeight, kFps));
    ASSERT_TRUE(manager->SendCmd(
        R"({"cmd":"ScreenCaptureSettings","params":{"isFollowCursor":false,"isFullScreen":true}})", &replyText));
  } else {
    manager->SetPublishUrl(("rtmp://127.0.0.1:" + std::to_string(peers.nginx.port())).c_str(), "live", "again");
    manager->setCaptrueArea(true, 0, 0, 0, 0);
  }
  const int startsBefore = log.Count(kPublishStart);
  ASSERT_TRUE(manager->StartPublish());
  ASSERT_TRUE(log.WaitFor(kPublishStart, startsBefore + 1, 15000)) << log.Dump();
  Hold(4000);
  expectQuick("the next StopPublish", [&] { EXPECT_TRUE(manager->StopPublish()); });
  expectQuick("release", [&] { manager.reset(); });
  EXPECT_EQ(test_support::OpenSockets(), socketsBefore);
  peers.nginx.Stop();

  // The broadcast up to the stop plays, its pictures up to the stop.
  const std::string first = peers.nginx.RecordingPath("stalled");
  EXPECT_EQ(test_support::DecodeErrors(first), "");
  std::vector<test_support::ProbedPacket> packets;
  std::string error;
  ASSERT_TRUE(test_support::ProbePackets(first, &packets, &error)) << error;
  long long lastPictureMs = -1;
  for (const auto& p : packets)
    if (p.codecType == "video") lastPictureMs = std::max(lastPictureMs, p.ptsMs);
  std::printf("figures: %s: pictures up to %lld ms of the first broadcast, stopped at %lld ms\n", c.name,
              lastPictureMs, stoppedAtMs);
  EXPECT_GT(lastPictureMs, stoppedAtMs - 2500) << "the pictures end well before the stop";
  test_support::TempDir dir("strivon-stalled-stop");
  std::vector<uint8_t> rgb;
  if (c.during == DuringTheStall::kCaptureCalls) {
    ASSERT_TRUE(DecodePicture(first, dir, static_cast<int>(stoppedAtMs) - 1000, kWidth, kHeight, &rgb));
    EXPECT_TRUE(AllRed(rgb)) << "the rectangle asked for during the stall is not on air after it";
  }
  const std::string again = peers.nginx.RecordingPath("again");
  ASSERT_TRUE(DecodePicture(again, dir, 2000, kWidth, kHeight, &rgb)) << again;
  EXPECT_TRUE(ShowsThePattern(rgb)) << "the screen is not on air after the stall";
}

INSTANTIATE_TEST_SUITE_P(Stalls, PublishStalledStop,
                         ::testing::Values(Case{"StopPublish", DuringTheStall::kStopPublish},
                                           Case{"release", DuringTheStall::kRelease},
                                           Case{"CaptureCalls", DuringTheStall::kCaptureCalls},
                                           Case{"StartAndStop", DuringTheStall::kStartAndStop}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
