// The microphone's sound through what happens to it while live, judged on
// what nginx-rtmp recorded, decoded to PCM:
//  - a microphone whose delivery lags 120 ms more from 6 s on, for good (a
//    sound server that took on more buffering; a live virtual device that
//    beeps at every whole second of the monotonic clock): the beeps keep
//    their place on the recording's clock, which the pictures share, and no
//    silence goes into the sound, none of which was lost;
//  - a steady tone through a PulseAudio null sink's monitor while the source
//    switches between the screen and a camera, back to the screen at
//    another rate too: the sound already queued goes out and the microphone
//    runs on, so there is no silent stretch of 20 ms.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dshow/backend_virtual.h"
#include "strivon/StatusWords.h"
#include "tests/publish/publish_support.h"
#include "tests/publish/sync_marks.h"
#include "tests/support/pulse_beeper.h"

using namespace publish_test;
using namespace strivon_status;

namespace {

constexpr int kRate = 44100;
constexpr int kFps = 25;
// A stretch this long with nothing louder than kQuietLevel is a hole: the
// tones are thousands strong, and cross zero within a few samples.
constexpr double kLongestQuietMs = 20;
constexpr int kQuietLevel = 300;
constexpr int kLatencyFromMs = 6000, kLatencyStepMs = 120;
const wchar_t* const kCameraName = L"Options Camera";

double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

enum class Happening { kLatencyStep, kScreenCameraSwitches };

struct Case {
  const char* name;
  Happening happening;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MicrophoneOptions : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    StopCamera();
    if (manager) manager->StopPublish();
    manager.reset();
    dshow::SetVirtualDevices({});
    unsetenv("STRIVON_DSHOW_DEVICES");
  }

  void StartPublish() {
    runFrom = Clock::now();
    ASSERT_TRUE(manager->StartPublish());
    ASSERT_TRUE(log.WaitFor(kPublishStart, 1, 15000)) << log.Dump();
    ASSERT_TRUE(log.WaitForSound(15000, &soundAt)) << log.Dump();
  }

  // The test is the camera: a picture every 40 ms while it runs.
  void StartCamera() {
    cameraThread = std::thread([this] {
      for (auto next = Clock::now(); !stopCamera; next += std::chrono::milliseconds(1000 / kFps)) {
        dshow::PushVirtualFrames(kCameraName, 1);
        std::this_thread::sleep_until(next);
      }
    });
  }
  void StopCamera() {
    stopCamera = true;
    if (cameraThread.joinable()) cameraThread.join();
  }

  // The recording's sound, mono, and the stamp of its first sample.
  void Recorded(std::vector<int16_t>* pcm, double* firstMs) {
    EXPECT_TRUE(manager->StopPublish());
    manager.reset();
    StopCamera();
    peers.nginx.Stop();
    std::string error;
    ASSERT_TRUE(MonoSound(peers.nginx.RecordingPath(GetParam().name), dir.path(), kRate, pcm, firstMs, &error))
        << error;
  }

  // From the microphone's first sound to its last, with a little of each
  // end left aside (the encoder's start, the stop).
  static QuietRun Quiet(const std::vector<int16_t>& pcm) {
    const QuietRun ends = LongestQuietRun(pcm, kRate, kQuietLevel, 0, 0);
    return LongestQuietRun(pcm, kRate, kQuietLevel, ends.firstLoudMs + 100, ends.lastLoudMs - 100);
  }

  void LatencyStep();
  void ScreenCameraSwitches();

  PublishPeers peers;
  StatusLog log;
  ManagerPtr manager;
  Clock::time_point runFrom, soundAt;
  std::thread cameraThread;
  std::atomic<bool> stopCamera{false};
  test_support::TempDir dir{"strivon-microphone-options"};
};

void MicrophoneOptions::LatencyStep() {
  setenv("STRIVON_DSHOW_DEVICES", "virtual", 1);
  dshow::VirtualDevice mic;
  mic.kind = dshow::VirtualKind::AudioInput;
  mic.name = L"Lagging Mic";
  mic.live = true;
  mic.toneLevel = 0.25;
  mic.beepMs = test_support::PulseBeeper::kBeepMs;
  mic.beepHz = test_support::PulseBeeper::kBeepHz;
  mic.lateFromMs = kLatencyFromMs;
  mic.lateByMs = kLatencyStepMs;
  dshow::SetVirtualDevices({mic});
  ASSERT_TRUE(peers.xvfb.Start("320x240x24"));
  peers.xvfb.ExportDisplay();
  ASSERT_TRUE(peers.nginx.Start()) << peers.nginx.error();
  manager.reset(CreateRtmpPublishManagerWith(&log, DefaultManagerFactories()));
  ASSERT_EQ(manager->SetMic(0), 0);
  manager->SetPublishAudioPara(kRate, 2, 16, 64000, 100, false);
  manager->SetPublishVideoPara(320, 240, kFps, 300000, 0, 2 * kFps);
  manager->SetPublishUrl(("rtmp://127.0.0.1:" + std::to_string(peers.nginx.port())).c_str(), "live",
                         GetParam().name);
  ASSERT_NO_FATAL_FAILURE(StartPublish());
  std::this_thread::sleep_until(runFrom + std::chrono::milliseconds(kLatencyFromMs + 7000));

  std::vector<int16_t> pcm;
  double firstMs = 0;
  ASSERT_NO_FATAL_FAILURE(Recorded(&pcm, &firstMs));
  const QuietRun quiet = Quiet(pcm);
  // Each beep's place within its second of the recording's clock, before
  // the step and after it settled; the device starts with the sound.
  std::vector<double> before, after;
  for (double onset : BeepOnsetsMs(pcm, kRate, test_support::PulseBeeper::kBeepHz)) {
    const double sinceStart = onset - quiet.firstLoudMs;
    const double phase = std::fmod(onset + firstMs, 1000.0);
    if (sinceStart > 1000 && sinceStart < kLatencyFromMs - 500) before.push_back(phase);
    if (sinceStart > kLatencyFromMs + 1000 && onset < quiet.lastLoudMs - 500) after.push_back(phase);
  }
  ASSERT_GE(before.size(), 3u);
  ASSERT_GE(after.size(), 4u);
  double moved = Median(after) - Median(before);
  moved -= 1000 * std::round(moved / 1000);
  std::printf("figures: delivery %d ms later from %d ms on: the beeps moved %.1f ms on the recording's clock "
              "(%zu before, %zu after); longest quiet stretch %.1f ms at %.0f ms\n",
              kLatencyStepMs, kLatencyFromMs, moved, before.size(), after.size(), quiet.longestMs, quiet.atMs);
  EXPECT_LT(std::abs(moved), 20.0) << "the sound left the pictures of its moment";
  EXPECT_LT(quiet.longestMs, kLongestQuietMs) << "silence went into the sound";
}

void MicrophoneOptions::ScreenCameraSwitches() {
  dshow::VirtualDevice camera;
  camera.kind = dshow::VirtualKind::VideoInput;
  camera.name = kCameraName;
  dshow::SetVirtualDevices({camera});
  peers.screen = "320x240x24";
  ASSERT_TRUE(peers.Start()) << peers.error;
  ASSERT_TRUE(peers.pulse.PlayTone(440, 120000));
  manager.reset(CreateRtmpPublishManagerWith(&log, DefaultManagerFactories()));
  ASSERT_TRUE(peers.Configure(manager.get(), GetParam().name, kRate, 2, 320, 240, kFps));
  const int cam = CameraIndex(manager.get(), kCameraName);
  ASSERT_GE(cam, 0);
  StartCamera();
  ASSERT_NO_FATAL_FAILURE(StartPublish());
  Hold(1500);
  // When each switch was made, from when the sound was first sent.
  std::string switches;
  for (int n = 0; n < 3; ++n) {
    switches += " camera " + std::to_string(std::lround(MsSince(soundAt)));
    manager->changeToCamera(cam, kFps, 2 * kFps);
    Hold(1500);
    switches += " screen " + std::to_string(std::lround(MsSince(soundAt)));
    manager->changeToScreen(n == 1 ? 15 : kFps, 2 * kFps);
    Hold(1500);
  }

  std::vector<int16_t> pcm;
  double firstMs = 0;
  ASSERT_NO_FATAL_FAILURE(Recorded(&pcm, &firstMs));
  const QuietRun quiet = Quiet(pcm);
  std::printf("figures: six switches between the screen and a camera (ms after the first sound went out:%s): sound "
              "from %.0f to %.0f ms, longest quiet stretch %.1f ms at %.0f ms\n",
              switches.c_str(), quiet.firstLoudMs, quiet.lastLoudMs, quiet.longestMs, quiet.atMs);
  EXPECT_GT(quiet.lastLoudMs - quiet.firstLoudMs, 9000) << "the sound stopped";
  EXPECT_LT(quiet.longestMs, kLongestQuietMs) << "a hole in the sound at a switch";
}

TEST_P(MicrophoneOptions, KeepsTheSoundWholeAndInPlace) {
  switch (GetParam().happening) {
    case Happening::kLatencyStep:
      LatencyStep();
      break;
    case Happening::kScreenCameraSwitches:
      ScreenCameraSwitches();
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Microphone, MicrophoneOptions,
                         ::testing::Values(Case{"latency_step", Happening::kLatencyStep},
                                           Case{"screen_camera", Happening::kScreenCameraSwitches}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
