// What goes on air when the presenter shares one window or an area of the
// screen, judged on what nginx-rtmp recorded: every picture is decoded and
// classified by its colours and the shape of its lit part. The shared window
// is painted in three vertical bands (red, green, blue; 100, 200 and 100 of
// its 400 pixels), so the whole window at its own proportions gives colour
// shares of 0.25 / 0.50 / 0.25 over a 4:3 lit area, and any piece of the
// rest of the screen (blue, with a red and a green quarter) shows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "strivon/StatusWords.h"
#include "tests/publish/publish_support.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace publish_test;
using namespace strivon_status;

namespace {

constexpr int kWindowWidth = 400, kWindowHeight = 300;
constexpr int kBroadcastMs = 6000;
constexpr int kChoiceAtMs = 2000;  // into a broadcast, for a choice made while live
// The picture a choice made while live first reaches may be a few slots
// behind it; the encoder and the server add their share.
constexpr long long kChoiceReachesAirMs = 800;

// A plain Xlib window painted in the three bands by its background, so the
// server paints it whenever it is exposed, redirected or moved.
class BandedWindow {
 public:
  BandedWindow(int x, int y, int depth) {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return;
    const int screen = DefaultScreen(m_display);
    const Window root = RootWindow(m_display, screen);
    XVisualInfo visual{};
    if (!XMatchVisualInfo(m_display, screen, depth, TrueColor, &visual)) return;
    const unsigned long opaque = depth == 32 ? 0xff000000UL : 0;
    m_pixmap = XCreatePixmap(m_display, root, kWindowWidth, kWindowHeight, depth);
    GC gc = XCreateGC(m_display, m_pixmap, 0, nullptr);
    const auto band = [&](unsigned long rgb, int from, int width) {
      XSetForeground(m_display, gc, opaque | rgb);
      XFillRectangle(m_display, m_pixmap, gc, from, 0, width, kWindowHeight);
    };
    band(0xff0000, 0, 100);
    band(0x00ff00, 100, 200);
    band(0x0000ff, 300, 100);
    XFreeGC(m_display, gc);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = m_pixmap;
    attributes.border_pixel = 0;
    attributes.colormap = XCreateColormap(m_display, root, visual.visual, AllocNone);
    m_window = XCreateWindow(m_display, root, x, y, kWindowWidth, kWindowHeight, 0, depth, InputOutput, visual.visual,
                             CWBackPixmap | CWBorderPixel | CWColormap, &attributes);
    XStoreName(m_display, m_window, "banded");
    XSizeHints hints{};
    hints.flags = USPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(m_display, m_window, &hints);
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
  }
  ~BandedWindow() {
    if (!m_display) return;
    Close();
    if (m_pixmap) XFreePixmap(m_display, m_pixmap);
    XCloseDisplay(m_display);
  }
  HWND id() const { return m_window; }
  bool WaitViewable() {
    for (auto end = Clock::now() + std::chrono::seconds(30); m_window && Clock::now() < end;) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(m_display, m_window, &attributes) && attributes.map_state == IsViewable) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void Close() {
    if (!m_window) return;
    XDestroyWindow(m_display, m_window);
    XSync(m_display, False);
    m_window = 0;
  }
 private:
  Display* m_display = nullptr;
  Window m_window = 0;
  Pixmap m_pixmap = 0;
};

// The screen's pixel (R, G, B) at (x, y), whatever window shows there; ~0
// when the display does not answer.
unsigned long ScreenPixel(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return ~0UL;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : ~0UL;
  if (image) XDestroyImage(image);
  XCloseDisplay(display);
  return pixel;
}

// Bytes the process wrote so far (to its sockets too): what the X server
// sends its clients, pictures read without shared memory above all.
long long BytesWritten(pid_t pid) {
  const std::string io = test_support::ReadFileBytes("/proc/" + std::to_string(pid) + "/io");
  const size_t at = io.find("wchar: ");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 7);
}

// One decoded picture: its stamp, the colour shares of its lit pixels, how
// much of it is lit, and the width / height of the lit area.
struct Picture {
  long long ptsMs = 0;
  double red = 0, green = 0, blue = 0, lit = 0, aspect = 0;
  bool Window() const {
    return std::fabs(red - 0.25) < 0.07 && std::fabs(green - 0.5) < 0.07 && std::fabs(blue - 0.25) < 0.07 &&
           std::fabs(aspect - 4.0 / 3.0) < 0.15;
  }
  bool Black() const { return lit < 0.02; }
  std::string Text() const {
    char text[160];
    std::snprintf(text, sizeof text, "%lld ms: shares %.2f/%.2f/%.2f, lit %.2f, aspect %.2f", ptsMs, red, green, blue,
                  lit, aspect);
    return text;
  }
};

constexpr int kJudgeWidth = 160, kJudgeHeight = 90;

std::vector<Picture> Pictures(const std::string& recording, const test_support::TempDir& dir) {
  std::vector<Picture> pictures;
  const std::string raw = dir.File("pictures.rgb");
  if (test_support::RunFfmpeg({"-v", "error", "-i", recording, "-an", "-fps_mode", "passthrough", "-vf",
                               "scale=" + std::to_string(kJudgeWidth) + ":" + std::to_string(kJudgeHeight) +
                                   ":flags=area",
                               "-f", "rawvideo", "-pix_fmt", "rgb24", raw})
          .exitCode != 0)
    return pictures;
  const std::string bytes = test_support::ReadFileBytes(raw);
  std::vector<test_support::ProbedPacket> packets;
  if (!test_support::ProbePackets(recording, &packets)) return pictures;
  std::vector<long long> stamps;
  for (const auto& packet : packets)
    if (packet.codecType == "video") stamps.push_back(packet.ptsMs);
  std::sort(stamps.begin(), stamps.end());
  const size_t size = static_cast<size_t>(kJudgeWidth) * kJudgeHeight * 3;
  for (size_t i = 0; (i + 1) * size <= bytes.size(); ++i) {
    const auto* rgb = reinterpret_cast<const uint8_t*>(bytes.data() + i * size);
    double sums[3] = {0, 0, 0};
    int lit = 0, left = kJudgeWidth, right = -1, top = kJudgeHeight, bottom = -1;
    for (int y = 0; y < kJudgeHeight; ++y) {
      for (int x = 0; x < kJudgeWidth; ++x) {
        const uint8_t* p = rgb + (static_cast<size_t>(y) * kJudgeWidth + x) * 3;
        if (std::max({p[0], p[1], p[2]}) < 60) continue;
        ++lit;
        for (int c = 0; c < 3; ++c) sums[c] += p[c];
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    Picture picture;
    picture.ptsMs = i < stamps.size() ? stamps[i] - stamps.front() : -1;
    const double total = sums[0] + sums[1] + sums[2];
    if (total > 0) {
      picture.red = sums[0] / total, picture.green = sums[1] / total, picture.blue = sums[2] / total;
      picture.aspect = static_cast<double>(right - left + 1) / (bottom - top + 1);
    }
    picture.lit = static_cast<double>(lit) / (kJudgeWidth * kJudgeHeight);
    pictures.push_back(picture);
  }
  return pictures;
}

enum class Choice { kWindow, kArea };
enum class When { kBeforeLive, kWhileLive };
enum class Then { kNothing, kSecondBroadcast, kCloseTheWindow, kLoseTheDisplay };

struct WindowCase {
  const char* name;
  Choice choice;
  When when;
  int windowX, windowY;
  Then then = Then::kNothing;  // a second broadcast follows a stop: the choice stays
  int depth = 24;
};

// Where the windows lie is blue on the test's screen (ScreenPattern of the
// whole screen: red top-left and green bottom-right quarters), so the
// outline's red shows against it.
const WindowCase kCases[] = {
    {"window_before_live", Choice::kWindow, When::kBeforeLive, 800, 100},
    {"window_while_live_kept", Choice::kWindow, When::kWhileLive, 800, 100, Then::kSecondBroadcast},
    {"off_screen_before_live", Choice::kWindow, When::kBeforeLive, -200, 450},
    {"off_screen_while_live", Choice::kWindow, When::kWhileLive, -200, 450},
    {"alpha_off_screen_while_live", Choice::kWindow, When::kWhileLive, -200, 450, Then::kNothing, 32},
    {"closed_chosen_before_live", Choice::kWindow, When::kBeforeLive, 800, 100, Then::kCloseTheWindow},
    {"closed_chosen_while_live", Choice::kWindow, When::kWhileLive, 800, 100, Then::kCloseTheWindow},
    {"area_before_live_kept", Choice::kArea, When::kBeforeLive, 800, 100, Then::kSecondBroadcast},
    {"area_while_live_kept", Choice::kArea, When::kWhileLive, 800, 100, Then::kSecondBroadcast},
    {"outline_after_display_lost", Choice::kArea, When::kBeforeLive, 800, 100, Then::kLoseTheDisplay},
};

constexpr int kEventAtMs = 4000;  // the window closed, the display lost
// A shared window read without shared memory costs its size in every
// picture (480 kB for this one).
constexpr long long kMaxServerBytesPerPicture = 64 * 1024;

class PublishWindowOptions : public ::testing::TestWithParam<WindowCase> {};

TEST_P(PublishWindowOptions, WhatGoesOnAirIsWhatWasChosen) {
  const WindowCase& c = GetParam();
  PublishPeers peers;
  peers.xvfb.forRestart = c.then == Then::kLoseTheDisplay;
  test_support::NginxRtmpOptions options;
  options.applicationDirectives = "record_unique on;";
  ASSERT_TRUE(peers.Start(options)) << peers.error;
  ASSERT_TRUE(peers.pulse.PlayTone(1000, 120000));
  auto pattern = std::make_unique<ScreenPattern>(1366, 768);
  ASSERT_TRUE(pattern->painted());
  auto window = std::make_unique<BandedWindow>(c.windowX, c.windowY, c.depth);
  ASSERT_TRUE(window->WaitViewable());
  test_support::TempDir dir("strivon-window-options");
  StatusLog log;
  ManagerPtr manager(CreateRtmpPublishManagerWith(&log, DefaultManagerFactories()));
  ASSERT_TRUE(peers.Configure(manager.get(), c.name, 44100, 2, 640, 360, 25));
  manager->SetVideoSource(1, 0, nullptr, 25, 50);
  // As the program shares a window: the window, then the outline around it.
  const auto choose = [&] {
    if (c.choice == Choice::kWindow)
      manager->SetCaptureWindow(window->id());
    else
      manager->setCaptrueArea(false, kWindowWidth, kWindowHeight, c.windowX, c.windowY);
    manager->ShowCaptureFrame(1);
  };
  if (c.when == When::kBeforeLive) choose();
  // A pixel of the outline's left edge.
  const auto outlinePixel = [&] { return ScreenPixel(c.windowX - 2, c.windowY + kWindowHeight / 2); };

  long long choiceAtMs = -1, eventAtMs = -1;
  bool outlineShownAfter = false;
  unsigned long outlineBefore = 0, outlineAfter = 0;
  double lostCallsMs = 0;
  std::vector<long long> serverBytesPerPicture;
  const auto broadcast = [&](bool first) {
    Clock::time_point started;
    const long long bytesBefore = BytesWritten(peers.xvfb.pid());
    ASSERT_TRUE(manager->StartPublish());
    ASSERT_TRUE(log.WaitFor(kPublishStart, log.Count(kPublishStart) + 1, 15000, &started)) << log.Dump();
    if (first && c.when == When::kWhileLive) {
      std::this_thread::sleep_until(started + std::chrono::milliseconds(kChoiceAtMs));
      choiceAtMs = static_cast<long long>(MsSince(started));
      choose();
    }
    auto end = started + std::chrono::milliseconds(kBroadcastMs);
    if (first && (c.then == Then::kCloseTheWindow || c.then == Then::kLoseTheDisplay)) {
      std::this_thread::sleep_until(started + std::chrono::milliseconds(kEventAtMs));
      outlineBefore = outlinePixel();
      eventAtMs = static_cast<long long>(MsSince(started));
      if (c.then == Then::kCloseTheWindow) {
        window->Close();
      } else {
        // The test's own connections go first: Xlib ends a process whose
        // connection breaks.
        window.reset();
        pattern.reset();
        peers.xvfb.Kill();
        const auto calls = Clock::now();
        manager->ShowCaptureFrame(0);
        manager->ShowCaptureFrame(1);
        manager->ScreenCaptureAuxA();
        manager->IsCaptureFrameShown();
        lostCallsMs = MsSince(calls);
        ASSERT_TRUE(peers.xvfb.Restart()) << peers.xvfb.error();
      }
      // A closed window takes its outline; an outline chosen on a display
      // that was lost comes back with the display.
      const unsigned long wanted = c.then == Then::kCloseTheWindow ? 0x0000ff : 0xff0000;
      for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
        outlineShownAfter = manager->IsCaptureFrameShown();
        outlineAfter = outlinePixel();
        if (outlineAfter == wanted && outlineShownAfter == (wanted == 0xff0000)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      end = std::max(end, Clock::now() + std::chrono::seconds(1));
    }
    std::this_thread::sleep_until(end);
    if (c.then != Then::kLoseTheDisplay) {
      serverBytesPerPicture.push_back((BytesWritten(peers.xvfb.pid()) - bytesBefore) /
                                      static_cast<long long>(MsSince(started) / 40));
    }
    ASSERT_TRUE(manager->StopPublish());
  };
  broadcast(true);
  if (c.then == Then::kSecondBroadcast) {
    // Its own second, so nginx gives it a recording of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    broadcast(false);
  }
  manager.reset();
  peers.nginx.Stop();

  const std::vector<std::string> recordings = Recordings(peers.nginx.folder() + "/rec");
  ASSERT_EQ(recordings.size(), c.then == Then::kSecondBroadcast ? 2u : 1u);
  for (size_t run = 0; run < recordings.size(); ++run) {
    const std::vector<Picture> pictures = Pictures(recordings[run], dir);
    ASSERT_GE(pictures.size(), static_cast<size_t>(kBroadcastMs / 40 / 2)) << recordings[run];
    // Evenly on air for the whole broadcast: 25 a second, none missing.
    const double seconds = (pictures.back().ptsMs - pictures.front().ptsMs) / 1000.0;
    EXPECT_NEAR(pictures.size() / seconds, 25.0, 2.5) << recordings[run];
    const bool choiceLater = run == 0 && choiceAtMs >= 0;
    int window = 0, judged = 0, afterClose = 0, blackAfterClose = 0;
    long long firstWindowMs = -1;
    for (const Picture& picture : pictures) {
      if (picture.Window() && firstWindowMs < 0) firstWindowMs = picture.ptsMs;
      if (choiceLater && picture.ptsMs < choiceAtMs + kChoiceReachesAirMs) continue;
      if (run == 0 && eventAtMs >= 0 && picture.ptsMs >= eventAtMs - kChoiceReachesAirMs) {
        if (c.then == Then::kLoseTheDisplay) continue;  // another server's screen
        // The closed window's last picture, or black: never the screen.
        ++afterClose;
        if (picture.Black()) ++blackAfterClose;
        if (!picture.Window() && !picture.Black() && afterClose - blackAfterClose <= 3)
          ADD_FAILURE() << c.name << ": after the close " << picture.Text();
        continue;
      }
      ++judged;
      if (picture.Window()) {
        ++window;
      } else if (judged - window <= 3) {
        ADD_FAILURE() << c.name << " run " << run + 1 << ": not the window: " << picture.Text();
      }
    }
    std::printf("figures: %s run %zu: %d of %d judged pictures show the whole window (%zu in all, first window at "
                "%lld ms; choice at %lld ms); first picture %s\n",
                c.name, run + 1, window, judged, pictures.size(), firstWindowMs, choiceLater ? choiceAtMs : -1,
                pictures.front().Text().c_str());
    EXPECT_EQ(window, judged) << c.name << " run " << run + 1;
    if (!choiceLater) {
      EXPECT_TRUE(pictures.front().Window()) << "first picture " << pictures.front().Text();
    } else {
      // The choice reaches the air while live, and only then.
      EXPECT_FALSE(pictures.front().Window()) << pictures.front().Text();
      EXPECT_GE(firstWindowMs, choiceAtMs - kChoiceReachesAirMs);
    }
    if (afterClose > 0)
      std::printf("figures: %s: after the close %d pictures, %d of them black, the rest the window's last\n", c.name,
                  afterClose, blackAfterClose);
  }
  for (size_t run = 0; run < serverBytesPerPicture.size(); ++run) {
    std::printf("figures: %s run %zu: the X server wrote %lld bytes a picture\n", c.name, run + 1,
                serverBytesPerPicture[run]);
    EXPECT_LT(serverBytesPerPicture[run], kMaxServerBytesPerPicture) << "pictures read through the socket";
  }
  if (eventAtMs >= 0) {
    std::printf("figures: %s: the outline's place shows %06lx before, %06lx after (outline %s)%s\n", c.name,
                outlineBefore, outlineAfter, outlineShownAfter ? "shown" : "hidden",
                c.then == Then::kLoseTheDisplay ? (", host calls on the lost display took " +
                                                   std::to_string(static_cast<int>(lostCallsMs)) + " ms")
                                                      .c_str()
                                                : "");
    EXPECT_EQ(outlineBefore, 0xff0000UL) << "no outline around what is shared";
    if (c.then == Then::kCloseTheWindow) {
      EXPECT_FALSE(outlineShownAfter);
      EXPECT_NE(outlineAfter, 0xff0000UL) << "the outline stays on the screen";
    } else {
      EXPECT_LT(lostCallsMs, 2000.0);
      EXPECT_TRUE(outlineShownAfter);
      EXPECT_EQ(outlineAfter, 0xff0000UL) << "the outline did not come back with the display";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PublishWindowOptions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace
