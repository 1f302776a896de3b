// The marks the drift and fault suites judge by: a flash is laid onto the
// paint it came from and against the beep of its second, and a flash whose
// edges met a stall of the X server is left out, never judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "tests/publish/sync_marks.h"
#include "tests/support/xvfb_server.h"

using namespace publish_test;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 40, kFlashMs = 140;

// A minute of flashes as the flasher would draw them, the ones in
// slowSeconds with a server that answered slowly after the white edge.
std::vector<FlashDraw> DrawnMinute(long long first, const std::vector<long long>& slowSeconds) {
  std::vector<FlashDraw> draws;
  double last = -1e9;
  for (long long second = first; second < first + 60; ++second) {
    FlashDraw draw;
    draw.second = second;
    const double due = std::max(second * 1000.0 + ScreenFlasher::OffsetInSecondMs(second),
                                last + ScreenFlasher::kFlashSpacingMs);
    if (!ScreenFlasher::LeftOutOnPurpose(second)) {
      draw.drawn = true;
      last = due;
      draw.whiteSentMs = due - second * 1000.0;
      draw.whiteDoneMs = draw.whiteSentMs + 0.3;
      draw.darkSentMs = draw.whiteSentMs + kFlashMs;
      draw.darkDoneMs = draw.darkSentMs + 0.3;
      if (std::count(slowSeconds.begin(), slowSeconds.end(), second)) draw.whiteSlowestMs = 150;
    }
    draws.push_back(draw);
  }
  return draws;
}

// The pictures of a recording whose clock lies offsetMs from the steady
// clock; an edge met by a stall shows only when the grab returns, 100 ms on.
std::vector<PictureLuma> Recorded(const std::vector<FlashDraw>& draws, double offsetMs) {
  std::vector<PictureLuma> pictures;
  const double from = draws.front().second * 1000.0, to = (draws.back().second + 2) * 1000.0;
  for (double at = from; at < to; at += kFrameMs) {
    bool white = false;
    for (const FlashDraw& d : draws) {
      const double held = d.whiteSlowestMs > kPromptAnswerMs ? 100 : 0;
      white |= d.drawn && at >= d.second * 1000.0 + d.whiteDoneMs + held && at < d.second * 1000.0 + d.darkDoneMs;
    }
    pictures.push_back({at + offsetMs, white ? 235.0 : 16.0});
  }
  return pictures;
}

TEST(SyncMarks, EachPromptFlashIsJudgedAgainstTheBeepOfItsSecondAndTheOthersLeftOut) {
  const long long first = 86400;
  const std::vector<long long> slow = {first + 5, first + 6, first + 20, first + 33, first + 34, first + 51};
  const std::vector<FlashDraw> draws = DrawnMinute(first, slow);
  const double offsetMs = -first * 1000.0 + 777, soundLateMs = 25;
  std::vector<double> beeps;
  for (long long second = first; second < first + 60; ++second) beeps.push_back(second * 1000.0 + offsetMs + soundLateMs);

  MarkJudging judging;
  std::string error;
  ASSERT_TRUE(JudgeMarks(Recorded(draws, offsetMs), beeps, draws, &judging, &error)) << error;
  EXPECT_TRUE(judging.unmatchedMs.empty());
  int slowDrawn = 0, prompt = 0;
  for (const FlashDraw& d : draws) {
    slowDrawn += d.drawn && !d.Prompt();
    prompt += d.Prompt();
  }
  EXPECT_EQ(judging.answeredSlowly, slowDrawn);
  // The edges fall half a frame apart, so the middle is off by at most a
  // quarter frame.
  EXPECT_EQ(judging.marks.size(), static_cast<size_t>(prompt));
  for (const MarkOffset& mark : judging.marks) EXPECT_NEAR(mark.flashAfterBeepMs, -soundLateMs, kFrameMs / 4 + 1);
}

TEST(SyncMarks, FlashesThatFitNoOneOffsetFromThePaintsAreNotMatched) {
  const std::vector<FlashDraw> draws = DrawnMinute(86400, {});
  // Another flasher's flashes, at every whole second.
  std::vector<RecordedFlash> flashes;
  for (int n = 0; n < 40; ++n) flashes.push_back({n * 1000.0, n * 1000.0 + kFlashMs});
  std::vector<int> drawOf;
  std::string error;
  EXPECT_FALSE(MatchFlashesToDraws(flashes, draws, &drawOf, &error));
  EXPECT_NE(error, "");
}

// A server that stalls 40 ms in every 100: every edge after which a stall
// began within a frame period is seen as answered slowly.
TEST(ScreenFlasher, AnEdgeAStallOfTheServerMetIsNeverPrompt) {
  ::unsetenv("STRIVON_TEST_X_STALLS");
  test_support::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start("320x240x24")) << xvfb.error();
  xvfb.ExportDisplay();
  constexpr int kWatchMs = 80;
  ScreenFlasher flasher(static_cast<int>(kFlashMs), kWatchMs);
  ASSERT_TRUE(flasher.Start());
  xvfb.StartStalls(40, 100);
  std::vector<Clock::time_point> stalls;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      Clock::time_point began;
      if (!xvfb.WaitForStall(500, &began)) continue;
      if (stalls.empty() || began != stalls.back()) stalls.push_back(began);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polls for this stall's end
    }
  });
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (flasher.flashes() < 12 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  flasher.Stop();
  done = true;
  watcher.join();
  xvfb.StopStalls();
  ASSERT_GE(flasher.flashes(), 12);

  int met = 0;
  for (const FlashDraw& d : flasher.draws()) {
    if (!d.drawn) continue;
    const auto at = [&](double ms) {
      return Clock::time_point(std::chrono::seconds(d.second)) +
             std::chrono::microseconds(static_cast<long long>(ms * 1000));
    };
    const std::initializer_list<std::pair<double, double>> edges = {{d.whiteDoneMs, d.whiteSlowestMs},
                                                                      {d.darkDoneMs, d.darkSlowestMs}};
    for (const auto& [doneMs, slowestMs] : edges) {
      // Within the frame period after the edge, where the grab that shows
      // it starts.
      const bool stalled = std::any_of(stalls.begin(), stalls.end(), [&](Clock::time_point s) {
        return s >= at(doneMs) && s <= at(doneMs + kFrameMs);
      });
      met += stalled;
      if (stalled) {
        EXPECT_GT(slowestMs, kPromptAnswerMs) << "a stall after the edge at " << doneMs << " ms of second " << d.second;
      }
    }
  }
  EXPECT_GE(met, 3) << "edges that met a stall";
  std::printf("figures: %d flashes, %d prompt, %d edges met a stall that began after them\n", flasher.flashes(),
              flasher.promptFlashes(), met);
}

}  // namespace
