// The frame-rate options through the public interface, judged on what
// nginx-rtmp recorded: the screen at 1, 2, 4, 15, 25 and 60 fps gives that
// many pictures a second, evenly (no two closer than half a period), and at
// the slow rates, with the screen changing all the time, hardly a picture is
// the one before it again; sixteen switches to a media file and back leave no
// gap over a period and a half; a rate set with SetPublishVideoPara while
// live leaves the run at its rate and is the next run's; a switch to the
// screen made before there is a connection publishes at the switch's rate.
// One case per row, each on its own peers, side by side.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "strivon/StatusWords.h"
#include "tests/publish/publish_support.h"

// Last: its macros (Status, None) would clash with the names above.
#include <X11/Xlib.h>

using namespace publish_test;
using namespace strivon_status;

namespace {

constexpr int kWidth = 640, kHeight = 360;
// Left out of the judgement: the start-up stretch and the stop's last second.
constexpr long long kSkipFirstMs = 2000, kSkipLastMs = 1000;

// Paints the whole screen a grey that brightens by one level every 8 ms (and
// wraps every 2 s), so pictures grabbed 250 ms or more apart never look alike.
class MovingScreen {
 public:
  MovingScreen() {
    m_display = XOpenDisplay(nullptr);
    if (m_display) m_thread = std::thread([this] { Paint(); });
  }
  ~MovingScreen() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_display) XCloseDisplay(m_display);
  }
  bool running() const { return m_display != nullptr; }

 private:
  void Paint() {
    const Window root = DefaultRootWindow(m_display);
    const auto start = Clock::now();
    while (!m_stop) {
      const auto level = static_cast<unsigned long>(static_cast<long long>(MsSince(start)) / 8 % 256);
      XSetWindowBackground(m_display, root, level << 16 | level << 8 | level);
      XClearWindow(m_display, root);
      XFlush(m_display);
      Hold(4);
    }
  }
  Display* m_display = nullptr;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// The pictures of a recording, by presentation stamp: stamps and each
// picture shrunk to one R,G,B pixel.
struct Pictures {
  std::vector<long long> stamps;
  std::string pixels;
};

bool ReadPictures(const std::string& recording, const test_support::TempDir& dir, Pictures* out, std::string* error) {
  std::vector<test_support::ProbedPacket> packets;
  if (!test_support::ProbePackets(recording, &packets, error)) return false;
  for (const auto& p : packets)
    if (p.codecType == "video" && p.ptsMs >= 0) out->stamps.push_back(p.ptsMs);
  std::sort(out->stamps.begin(), out->stamps.end());
  // Every recorded picture once, as recorded (no frame rate imposed).
  const std::string scratch = dir.File("pixels.rgb");
  if (test_support::RunFfmpeg({"-v", "error", "-i", recording, "-an", "-fps_mode", "passthrough", "-vf", "scale=1:1",
                               "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", scratch})
          .exitCode != 0) {
    *error = "ffmpeg could not decode " + recording;
    return false;
  }
  out->pixels = test_support::ReadFileBytes(scratch);
  return true;
}

// What the pictures from fromMs to toMs (recording ms) show.
struct Cadence {
  int pictures = 0;
  double perSecond = 0;
  long long smallestGapMs = 0, largestGapMs = 0;
  long long smallestGapAtMs = 0;
  int gapsOver = 0;     // gaps wider than the overMs given
  std::string gapsOverAt;  // where they end (ms)
  int likeBefore = 0;   // pictures that look like the one before them
};

Cadence Measure(const Pictures& pictures, long long fromMs, long long toMs, double overMs = 1e9) {
  Cadence c;
  const auto& s = pictures.stamps;
  const bool pixels = pictures.pixels.size() == s.size() * 3;
  long long first = -1, last = -1;
  c.smallestGapMs = 1 << 30;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] < fromMs || s[i] > toMs) continue;
    if (first < 0) first = s[i];
    last = s[i];
    ++c.pictures;
    if (i == 0 || s[i - 1] < fromMs) continue;
    const long long gap = s[i] - s[i - 1];
    if (gap < c.smallestGapMs) c.smallestGapMs = gap, c.smallestGapAtMs = s[i];
    c.largestGapMs = std::max(c.largestGapMs, gap);
    if (gap > overMs) {
      ++c.gapsOver;
      c.gapsOverAt += " " + std::to_string(gap) + " ms at " + std::to_string(s[i]);
      if (pixels) {
        // The screen is grey, the file's pictures are not: which switch it was.
        const auto grey = [&](size_t n) {
          const auto* p = reinterpret_cast<const unsigned char*>(pictures.pixels.data()) + n * 3;
          return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) <= 8;
        };
        c.gapsOverAt += grey(i - 1) == grey(i) ? "" : grey(i) ? " (to the screen)" : " (to the file)";
      }
    }
    if (pixels) {
      int diff = 0;
      for (int k = 0; k < 3; ++k)
        diff = std::max(diff, std::abs(static_cast<unsigned char>(pictures.pixels[i * 3 + k]) -
                                       static_cast<unsigned char>(pictures.pixels[(i - 1) * 3 + k])));
      if (diff <= 3) ++c.likeBefore;
    }
  }
  if (c.pictures > 1 && last > first) c.perSecond = (c.pictures - 1) * 1000.0 / static_cast<double>(last - first);
  return c;
}

std::string Describe(const Cadence& c) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%d pictures, %.2f a second, gaps %lld..%lld ms (smallest at %lld ms), %d like the one before",
                c.pictures, c.perSecond, c.smallestGapMs, c.largestGapMs, c.smallestGapAtMs, c.likeBefore);
  return text;
}

class FrameRateOptions;

// One row of the table: the rate set before the start, and what the host
// does and what the recordings must show.
struct Row {
  const char* name;
  int fps;
  void (*run)(FrameRateOptions*);
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class FrameRateOptions : public ::testing::TestWithParam<Row> {
 public:
  void SetUp() override {
    peers.screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    ASSERT_TRUE(peers.Start()) << peers.error;
    ASSERT_TRUE(peers.pulse.PlayTone(1000, 300000));
    screen = std::make_unique<MovingScreen>();
    ASSERT_TRUE(screen->running());
    manager.reset(CreateRtmpPublishManagerWith(&log, DefaultManagerFactories()));
    ASSERT_TRUE(peers.Configure(manager.get(), "rates", 44100, 2, kWidth, kHeight, GetParam().fps));
    std::vector<char> reply(kSendCmdReplyBufferSize);
    char* replyText = reply.data();
    ASSERT_TRUE(manager->SendCmd(
        R"({"cmd":"ScreenCaptureSettings","params":{"isFollowCursor":false,"isFullScreen":true}})", &replyText));
  }
  void TearDown() override {
    if (manager) manager->StopPublish();
    manager.reset();
    screen.reset();
  }

  void Start() {
    ASSERT_TRUE(manager->StartPublish());
    ASSERT_TRUE(log.WaitFor(kPublishStart, log.Count(kPublishStart) + 1, 15000)) << log.Dump();
  }
  // Ends the publishing and the server: the recordings are whole.
  void Finish() {
    EXPECT_TRUE(manager->StopPublish());
    manager.reset();
    peers.nginx.Stop();
  }
  Pictures Recorded(const std::string& stream) {
    Pictures pictures;
    std::string error;
    EXPECT_TRUE(ReadPictures(peers.nginx.RecordingPath(stream), dir, &pictures, &error)) << error;
    return pictures;
  }
  // From fromMs after the recording's first picture to kSkipLastMs before
  // its last: fps pictures a second within 10%, none closer than half a
  // period and, with overMs, none further apart than that; at the slow
  // rates none like the one before.
  void ExpectRate(const std::string& stream, int fps, long long fromMs, double overMs = 1e9) {
    const Pictures pictures = Recorded(stream);
    ASSERT_GE(pictures.stamps.size(), 2u) << stream;
    const long long first = pictures.stamps.front();
    const Cadence c = Measure(pictures, first + fromMs, pictures.stamps.back() - kSkipLastMs, overMs);
    std::printf("figures: %s, %s at %d fps: %s, %d gaps over %.0f ms\n", GetParam().name, stream.c_str(), fps,
                Describe(c).c_str(), c.gapsOver, overMs);
    EXPECT_GE(c.pictures, 4 * fps) << stream;
    EXPECT_NEAR(c.perSecond, fps, 0.1 * fps) << stream;
    EXPECT_GE(2 * c.smallestGapMs, 1000 / fps) << stream << ": two pictures at " << c.smallestGapAtMs << " ms";
    EXPECT_EQ(c.gapsOver, 0) << stream << ": gaps" << c.gapsOverAt;
    // With the screen changing all the time, a picture like the one before
    // is a slot that repeats it: at the slow rates only where the display
    // held a grab up past its whole period, now and then.
    if (fps <= 4) {
      EXPECT_LE(c.likeBefore, c.pictures / 20) << stream << ": slots that repeat the one before";
    }
  }

  PublishPeers peers;
  std::unique_ptr<MovingScreen> screen;
  StatusLog log;
  ManagerPtr manager;
  test_support::TempDir dir{"strivon-frame-rates"};
};

// The screen at the row's rate.
void ScreenAtItsRate(FrameRateOptions* t) {
  ASSERT_NO_FATAL_FAILURE(t->Start());
  Hold(12000);
  t->Finish();
  t->ExpectRate("rates", t->GetParam().fps, kSkipFirstMs);
}

// A clip of coloured test pictures with a tone, made by ffmpeg.
std::string MakeClip(const test_support::TempDir& dir) {
  const std::string path = dir.File("clip.mp4");
  const auto made = test_support::RunFfmpeg(
      {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=10", "-f", "lavfi", "-i",
       "testsrc2=size=640x360:rate=25:duration=10", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
       "-c:a", "aac", "-shortest", "-y", path});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  return path;
}

// Sixteen switches to the file and back: no gap over a period and a half
// at either.
void SwitchesToAndFromAFile(FrameRateOptions* t) {
  const std::string clip = MakeClip(t->dir);
  const int fps = t->GetParam().fps;
  ASSERT_NO_FATAL_FAILURE(t->Start());
  Hold(2500);
  for (int i = 0; i < 16; ++i) {
    t->manager->changeToVexaFile(clip.c_str(), fps, 2 * fps);
    Hold(700);
    t->manager->changeToScreen(fps, 2 * fps);
    Hold(700);
  }
  Hold(1500);
  t->Finish();
  t->ExpectRate("rates", fps, kSkipFirstMs, 1.5 * 1000 / fps);
}

// SetPublishVideoPara with another rate while live: the run keeps its rate
// everywhere, the next run has the new one.
void ARateSetWhileLive(FrameRateOptions* t) {
  const int fps = t->GetParam().fps;
  ASSERT_NO_FATAL_FAILURE(t->Start());
  Hold(3000);
  t->manager->SetPublishVideoPara(kWidth, kHeight, 10, 800000, 0, 20);
  Hold(9000);
  EXPECT_TRUE(t->manager->StopPublish());
  t->manager->SetPublishUrl(("rtmp://127.0.0.1:" + std::to_string(t->peers.nginx.port())).c_str(), "live",
                            "rates-next");
  ASSERT_NO_FATAL_FAILURE(t->Start());
  Hold(8000);
  t->Finish();
  // The first picture comes with the first sound, up to 2 s after the start.
  t->ExpectRate("rates", fps, 3500);
  t->ExpectRate("rates-next", 10, kSkipFirstMs);
}

// A file that cannot be opened at the start, then changeToScreen(10) before
// there is a connection (and so an encoder): the screen goes on air at 10.
void AScreenChosenBeforeTheConnection(FrameRateOptions* t) {
  t->manager->SetVideoSource(2, 0, t->dir.File("missing.mp4").c_str(), t->GetParam().fps, 50);
  ASSERT_TRUE(t->manager->StartPublish());
  ASSERT_TRUE(t->log.WaitFor("cannot open", 1, 15000)) << t->log.Dump();
  EXPECT_EQ(t->log.Count(kPublishStart), 0);
  t->manager->changeToScreen(10, 20);
  ASSERT_TRUE(t->log.WaitFor(kPublishStart, 1, 15000)) << t->log.Dump();
  Hold(12000);
  t->Finish();
  t->ExpectRate("rates", 10, kSkipFirstMs);
}

TEST_P(FrameRateOptions, TheRecordingShowsTheRate) { GetParam().run(this); }

const Row kRows[] = {
    {"fps1", 1, ScreenAtItsRate},
    {"fps2", 2, ScreenAtItsRate},
    {"fps4", 4, ScreenAtItsRate},
    {"fps15", 15, ScreenAtItsRate},
    {"fps25", 25, ScreenAtItsRate},
    {"fps60", 60, ScreenAtItsRate},
    {"file_switches", 25, SwitchesToAndFromAFile},
    {"rate_set_while_live", 25, ARateSetWhileLive},
    {"screen_before_connection", 25, AScreenChosenBeforeTheConnection},
};

INSTANTIATE_TEST_SUITE_P(Options, FrameRateOptions, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
