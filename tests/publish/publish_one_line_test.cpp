// Sound and picture on one time line through ten source switches (screen,
// media file, screen, ...), judged by what nginx-rtmp recorded: the screen
// flashes once a second while the sound beeps at every whole second, and
// each screen stretch, from its third second on, shows its flashes against
// the beeps as the first stretch did.
//  - A live virtual microphone whose first buffer comes 60 ms late at every
//    start (it is stopped and started again at each switch): its sound is
//    placed by when it was captured, so no stretch's sound lies late. The
//    same run with the first buffer on time shows what the measure reads
//    when nothing is late.
//  - The desktop sound (the default output's monitor, beeping) mixed into a
//    microphone's steady tone: through the switches, through a microphone
//    outage (its sink suspended), and back after the sound server was killed
//    and started again.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dshow/backend_virtual.h"
#include "platform/outside/OutsideFactories.h"
#include "strivon/StatusWords.h"
#include "tests/publish/publish_support.h"
#include "tests/publish/sync_marks.h"
#include "tests/support/pulse_beeper.h"
#include "tests/support/stream_health.h"

using namespace publish_test;
using namespace strivon_status;

namespace {

// The highest picture rate: a flash's place on the recording is only known
// to within its frame, and a stretch is judged by a few flashes to within
// 10 ms.
constexpr int kFps = 60;
constexpr int kRate = 44100;
constexpr int kSwitches = 10;
constexpr int kFileStretchMs = 2500;
// A screen stretch is judged from this far in (the microphone's start, the
// first pictures after a switch) ...
constexpr double kJudgedFromMs = 2000;
// ... by this many marks ...
constexpr int kMarksPerStretch = 3;
// ... whose second began at least this long before the stretch ends: the
// flash (up to a second in, then watched for two frames) has reached the
// recording before a switch drops what still waits.
constexpr double kMarkTailMs = 1600;

// Steady-clock ms, on the scale of the flasher's FlashDraw::second * 1000.
double SteadyMs(Clock::time_point at = Clock::now()) {
  return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

void HoldUntilSteadyMs(double ms) {
  std::this_thread::sleep_until(
      Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms))));
}

double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// A stretch of the run on the steady clock (ms), from the switch to it to
// the switch away.
struct Stretch {
  bool screen;
  double fromMs, toMs;
};

// What the recording shows, laid onto the steady clock.
struct Recorded {
  // Marks whose beep lies within 400 ms of their flash (the others had no
  // sound of their own), and the whole second of the steady clock of each.
  std::vector<MarkOffset> marks;
  std::vector<double> markSecondMs;
  std::vector<double> beepsMs;  // on the recording's clock
  // Recording ms = steady ms + this, where the pictures put the seconds.
  double recordingMinusSteadyMs = 0;
  double firstStampMs = 0;
  int answeredSlowly = 0;

  double OnRecording(double steadyMs) const { return steadyMs + recordingMinusSteadyMs; }
};

class PublishOneLine : public ::testing::Test {
 protected:
  void TearDown() override {
    if (suspended) peers.pulse.Pactl({"suspend-sink", peers.pulse.SinkName(), "0"});
    if (manager) manager->StopPublish();
    manager.reset();
    flasher.Stop();
    if (beeper) beeper->Stop();
    ResetOutsideFactories();
    dshow::SetVirtualDevices({});
    unsetenv("STRIVON_DSHOW_DEVICES");
  }

  // A few seconds of pictures darker than any flash, so that no switch to
  // it reads as one, and a 440 Hz tone.
  void MakeClip() {
    clip = clips.File("clip.mp4");
    ASSERT_EQ(test_support::RunFfmpeg({"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=5",
                                       "-f", "lavfi", "-i",
                                       "testsrc2=size=320x240:rate=" + std::to_string(kFps) + ":duration=5", "-vf",
                                       "lutyuv=y=val/2", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                                       "ultrafast", "-c:a", "aac", "-shortest", "-y", clip})
                  .exitCode,
              0);
  }

  void Publish(const std::string& stream) {
    manager->SetPublishUrl(("rtmp://127.0.0.1:" + std::to_string(peers.nginx.port())).c_str(), "live",
                           stream.c_str());
    std::vector<char> reply(kSendCmdReplyBufferSize);
    char* replyText = reply.data();
    ASSERT_TRUE(manager->SendCmd(
        R"({"cmd":"ScreenCaptureSettings","params":{"isFollowCursor":false,"isFullScreen":true}})", &replyText));
    runFromMs = SteadyMs();
    ASSERT_TRUE(manager->StartPublish());
    ASSERT_TRUE(log.WaitFor(kPublishStart, 1, 15000)) << log.Dump();
  }

  // Publishes on until the flasher drew count flashes that can be judged
  // (the X server answered promptly around them) in whole seconds from
  // fromMs on, and the last one's second began kMarkTailMs ago.
  void PublishForMarks(double fromMs, int count = kMarksPerStretch) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(40);
    for (;;) {
      int found = 0;
      double lastMs = 0;
      for (const FlashDraw& draw : flasher.draws()) {
        if (found == count || !draw.Prompt() || draw.second * 1000.0 < fromMs) continue;
        ++found;
        lastMs = draw.second * 1000.0;
      }
      if (found == count) {
        HoldUntilSteadyMs(lastMs + kMarkTailMs);
        return;
      }
      ASSERT_LT(Clock::now(), deadline) << "the flasher drew " << flasher.flashes() << " ("
                                        << flasher.promptFlashes() << " promptly), skipped " << flasher.skipped();
      Hold(50);
    }
  }

  void ScreenStretch() {
    const double from = stretches.empty() ? runFromMs : SteadyMs();
    if (!stretches.empty()) manager->changeToScreen(kFps, 2 * kFps);
    PublishForMarks(from + kJudgedFromMs);
    stretches.push_back({true, from, SteadyMs()});
  }

  void FileStretch() {
    const double from = SteadyMs();
    manager->changeToVexaFile(clip.c_str(), kFps, 2 * kFps);
    Hold(kFileStretchMs);
    stretches.push_back({false, from, SteadyMs()});
  }

  // Screen, file, screen, ...: kSwitches switches, ending on the screen.
  void SwitchAround() {
    ScreenStretch();
    for (int n = 1; n <= kSwitches && !HasFatalFailure(); ++n) {
      if (n % 2) FileStretch();
      else ScreenStretch();
    }
  }

  std::string Finish(const std::string& stream) {
    stoppedAtMs = SteadyMs();
    EXPECT_TRUE(manager->StopPublish());
    manager.reset();
    flasher.Stop();
    if (beeper) beeper->Stop();
    peers.nginx.Stop();
    return peers.nginx.RecordingPath(stream);
  }

  // The flashes, beeps and marks of the recording, and where the steady
  // clock lies on it.
  void Analyse(const std::string& recording, Recorded* out) {
    test_support::TempDir dir("strivon-one-line");
    std::vector<PictureLuma> pictures;
    std::vector<int16_t> pcm;
    double soundStartMs = 0;
    std::string error;
    ASSERT_TRUE(PictureLumas(recording, &pictures, &error)) << error;
    ASSERT_TRUE(MonoSound(recording, dir.path(), kRate, &pcm, &soundStartMs, &error)) << error;
    out->firstStampMs = std::min(pictures.front().ptsMs, soundStartMs);
    out->beepsMs = BeepOnsetsMs(pcm, kRate, test_support::PulseBeeper::kBeepHz);
    for (double& beep : out->beepsMs) beep += soundStartMs;

    // Each flash's rise against its white paint places the steady clock on
    // the recording to within a frame, enough to tell each mark's second.
    const std::vector<FlashDraw> draws = flasher.draws();
    const std::vector<RecordedFlash> flashes = RecordedFlashes(pictures);
    std::vector<int> drawOf;
    ASSERT_TRUE(MatchFlashesToDraws(flashes, draws, &drawOf, &error)) << error;
    std::vector<double> lags;
    for (size_t j = 0; j < flashes.size(); ++j) {
      if (drawOf[j] < 0) continue;
      const FlashDraw& draw = draws[static_cast<size_t>(drawOf[j])];
      if (draw.Prompt()) lags.push_back(flashes[j].riseMs - (draw.second * 1000.0 + draw.whiteDoneMs));
    }
    ASSERT_FALSE(lags.empty());
    out->recordingMinusSteadyMs = Median(lags);

    MarkJudging judging;
    ASSERT_TRUE(JudgeMarks(pictures, out->beepsMs, draws, &judging, &error)) << error;
    out->answeredSlowly = judging.answeredSlowly;
    for (const MarkOffset& mark : judging.marks) {
      if (std::abs(mark.flashAfterBeepMs) >= 400) continue;
      out->marks.push_back(mark);
      out->markSecondMs.push_back(std::round((mark.atMs - out->recordingMinusSteadyMs) / 1000) * 1000);
    }
    // Beeps are looked for where the marks put their seconds, which is
    // finer than the rises alone.
    std::vector<double> secondsAt;
    for (size_t k = 0; k < out->marks.size(); ++k) secondsAt.push_back(out->marks[k].atMs - out->markSecondMs[k]);
    if (!secondsAt.empty()) out->recordingMinusSteadyMs = Median(secondsAt);
  }

  // The flash-after-beep offsets of each screen stretch, from kJudgedFromMs in.
  std::vector<std::vector<double>> MarksPerScreenStretch(const Recorded& r) const {
    std::vector<std::vector<double>> per;
    for (const Stretch& s : stretches) {
      if (!s.screen) continue;
      per.emplace_back();
      for (size_t k = 0; k < r.marks.size(); ++k)
        if (r.markSecondMs[k] >= s.fromMs + kJudgedFromMs && r.markSecondMs[k] + kMarkTailMs <= s.toMs)
          per.back().push_back(r.marks[k].flashAfterBeepMs);
    }
    return per;
  }

  // Each of the kSwitches switches, a second either side, on the recording
  // from its first stamp.
  test_support::LeftOut AroundSwitches(const Recorded& r) const {
    test_support::LeftOut out;
    for (size_t n = 1; n <= static_cast<size_t>(kSwitches) && n < stretches.size(); ++n) {
      const double at = r.OnRecording(stretches[n].fromMs) - r.firstStampMs;
      out.emplace_back(std::llround(at - 1000), std::llround(at + 1000));
    }
    return out;
  }

  void ExpectHealthy(const std::string& recording, const test_support::LeftOut& leftOut, long long maxSoundGapMs) {
    test_support::StreamHealth health;
    std::string error;
    ASSERT_TRUE(test_support::MeasureStreamHealth(recording, 2000, &health, &error, leftOut)) << error;
    std::printf("figures: %s\n", test_support::DescribeStreamHealth(health).c_str());
    EXPECT_EQ(test_support::StreamHealthProblems(health, kFps, maxSoundGapMs, true), "");
  }

  PublishPeers peers;
  // A flash 7.5 frames long, so that its two edges fall half a frame apart
  // on the picture grid and their rounding mostly cancels; watched for two
  // frame periods.
  ScreenFlasher flasher{15 * 1000 / (2 * kFps), 2 * 1000 / kFps};
  std::unique_ptr<test_support::PulseBeeper> beeper;
  StatusLog log;
  ManagerPtr manager;
  test_support::TempDir clips{"strivon-one-line-clips"};
  std::string clip;
  std::vector<Stretch> stretches;
  double runFromMs = 0, stoppedAtMs = 0;
  bool suspended = false;
};

// The live virtual microphone beeps at every whole second itself, and its
// first buffer of each start comes firstBufferLateMs late.
class MicrophoneFirstBlock : public PublishOneLine {
 protected:
  void Run(int firstBufferLateMs, const std::string& stream) {
    setenv("STRIVON_DSHOW_DEVICES", "virtual", 1);
    dshow::VirtualDevice mic;
    mic.kind = dshow::VirtualKind::AudioInput;
    mic.name = L"Beeping Mic";
    mic.live = true;
    mic.toneLevel = 0.25;
    mic.beepMs = test_support::PulseBeeper::kBeepMs;
    mic.beepHz = test_support::PulseBeeper::kBeepHz;
    mic.firstBufferLateMs = firstBufferLateMs;
    dshow::SetVirtualDevices({mic});
    ASSERT_TRUE(peers.xvfb.Start("320x240x24"));
    peers.xvfb.ExportDisplay();
    ASSERT_TRUE(peers.nginx.Start()) << peers.nginx.error();
    ASSERT_NO_FATAL_FAILURE(MakeClip());
    ASSERT_TRUE(flasher.Start());
    manager.reset(CreateRtmpPublishManagerWith(&log, DefaultManagerFactories()));
    ASSERT_EQ(manager->SetMic(0), 0);
    manager->SetPublishAudioPara(kRate, 2, 16, 64000, 100, false);
    manager->SetPublishVideoPara(320, 240, kFps, 300000, 0, 2 * kFps);
    ASSERT_NO_FATAL_FAILURE(Publish(stream));
    ASSERT_NO_FATAL_FAILURE(SwitchAround());
    const std::string recording = Finish(stream);

    Recorded r;
    ASSERT_NO_FATAL_FAILURE(Analyse(recording, &r));
    const std::vector<std::vector<double>> per = MarksPerScreenStretch(r);
    std::vector<double> medians, counts, all;
    for (const auto& marks : per) {
      medians.push_back(Median(marks));
      counts.push_back(static_cast<double>(marks.size()));
      all.insert(all.end(), marks.begin(), marks.end());
    }
    std::printf("figures: first buffer %d ms late: flash after beep per screen stretch %s ms (marks %s), overall "
                "median %.1f ms of %zu marks; %d flashes left out (the X server answered slowly)\n",
                firstBufferLateMs, Join(medians).c_str(), Join(counts).c_str(), Median(all), all.size(),
                r.answeredSlowly);
    ASSERT_EQ(per.size(), kSwitches / 2 + 1u);
    for (size_t n = 0; n < per.size(); ++n) {
      EXPECT_GE(per[n].size(), static_cast<size_t>(kMarksPerStretch)) << "screen stretch " << n;
      EXPECT_NEAR(medians[n], medians[0], 10.0) << "screen stretch " << n << ": the sound moved against the pictures";
    }
    // The measure's own bias, as the microphone on time shows it, is a few
    // ms (flash after beep -0.6 to -5 ms over a run).
    EXPECT_NEAR(Median(all), 0, 10.0) << "sound and picture apart over the run";
    ExpectHealthy(recording, AroundSwitches(r), 50);
  }
};

TEST_F(MicrophoneFirstBlock, SixtyMsLateAtEveryStartLeavesNoStretchLate) { Run(60, "first_late"); }

TEST_F(MicrophoneFirstBlock, OnTimeAtEveryStart) { Run(0, "first_on_time"); }

// A microphone that records sink A's steady tone, and the desktop sound:
// the default sink B, whose monitor the desktop-sound device records,
// carries the beeper's whole-second beeps.
class DesktopSound : public PublishOneLine {
 protected:
  static constexpr double kMicrophoneToneHz = 600;
  // Where the desktop beeps of the whole seconds in [fromMs, toMs] (steady)
  // lie against where the first screen stretch's marks say they belong; NAN
  // for one not found within 100 ms.
  static std::vector<double> DesktopBeeps(const Recorded& r, double fromMs, double toMs, double flashAfterBeepMs) {
    std::vector<double> deviations;
    for (double second = std::ceil(fromMs / 1000) * 1000; second <= toMs; second += 1000) {
      const double due = r.OnRecording(second) - flashAfterBeepMs;
      double nearest = NAN;
      for (double beep : r.beepsMs)
        if (std::isnan(nearest) || std::abs(beep - due) < std::abs(nearest - due)) nearest = beep;
      deviations.push_back(std::abs(nearest - due) <= 100 ? nearest - due : NAN);
    }
    return deviations;
  }
  static int Found(const std::vector<double>& deviations) {
    return static_cast<int>(std::count_if(deviations.begin(), deviations.end(), [](double d) { return !std::isnan(d); }));
  }
  static double MedianFound(const std::vector<double>& deviations) {
    std::vector<double> found;
    for (double d : deviations)
      if (!std::isnan(d)) found.push_back(d);
    return Median(found);
  }
};

TEST_F(DesktopSound, GoesOnThroughSwitchesAMicrophoneOutageAndTheSoundServersReturn) {
  peers.screen = "320x240x24";
  ASSERT_TRUE(peers.Start()) << peers.error;
  ASSERT_TRUE(peers.pulse.AddNullSink("strivon_desktop", "Strivon Desktop")) << peers.pulse.error();
  ASSERT_TRUE(peers.pulse.SetDefaultSink("strivon_desktop")) << peers.pulse.error();
  ASSERT_TRUE(peers.pulse.PlayTone(kMicrophoneToneHz, 150000));
  beeper = std::make_unique<test_support::PulseBeeper>(peers.pulse.ServerAddress(), "strivon_desktop");
  beeper->Start();
  // The desktop-sound library where the build puts it, beside the library.
  OutsideFactoryTable table;
  const char* binary = std::getenv("STRIVON_BINARY_DIR");
  const std::string wexmoorFolder = std::string(binary ? binary : ".") + "/strivon";
  table.loadWexmoor = [wexmoorFolder] { return LoadWexmoor(wexmoorFolder); };
  SetOutsideFactories(table);
  ASSERT_NO_FATAL_FAILURE(MakeClip());
  ASSERT_TRUE(flasher.Start());
  manager.reset(CreateRtmpPublishManagerWith(&log, DefaultManagerFactories()));
  ASSERT_TRUE(peers.Configure(manager.get(), "desktop", kRate, 2, 320, 240, kFps));
  ASSERT_NO_FATAL_FAILURE(Publish("desktop"));
  manager->EnableHookPlayer(true);
  ASSERT_NO_FATAL_FAILURE(SwitchAround());

  // The microphone's sink suspended for 3 s: the time line carries silence,
  // with the desktop sound in it.
  const double outageFrom = SteadyMs();
  suspended = true;
  ASSERT_EQ(peers.pulse.Pactl({"suspend-sink", peers.pulse.SinkName(), "1"}).exitCode, 0);
  Hold(3000);
  ASSERT_EQ(peers.pulse.Pactl({"suspend-sink", peers.pulse.SinkName(), "0"}).exitCode, 0);
  suspended = false;
  const double outageTo = SteadyMs();
  ASSERT_NO_FATAL_FAILURE(PublishForMarks(outageTo + kJudgedFromMs));
  stretches.push_back({true, outageTo, SteadyMs()});

  // The sound server killed and back 2 s later, with both sinks and B the
  // default again: the beeper connects again by itself, the desktop sound
  // is started again.
  const double killedAt = SteadyMs();
  const int reconnects = beeper->reconnects();
  peers.pulse.Kill();
  Hold(2000);
  ASSERT_TRUE(peers.pulse.Restart()) << peers.pulse.error();
  const double backAt = SteadyMs();
  ASSERT_TRUE(peers.pulse.PlayTone(kMicrophoneToneHz, 60000));
  EXPECT_TRUE(log.WaitFor(kDesktopAudioCaptureError, 1, 5000)) << log.Dump();
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (beeper->reconnects() == reconnects && Clock::now() < deadline) Hold(20);
  ASSERT_GT(beeper->reconnects(), reconnects) << "the beeper never reached the new server";
  const double beepsBackFrom = backAt + 4000;
  ASSERT_NO_FATAL_FAILURE(PublishForMarks(beepsBackFrom));
  stretches.push_back({true, beepsBackFrom - kJudgedFromMs, SteadyMs()});
  const std::string recording = Finish("desktop");
  EXPECT_EQ(log.Count(kDesktopAudioCaptureError), 1) << "each loss is told once\n" << log.Dump();

  Recorded r;
  ASSERT_NO_FATAL_FAILURE(Analyse(recording, &r));
  // The screen stretches: the switches', the one after the outage, the one
  // after the server came back.
  const std::vector<std::vector<double>> per = MarksPerScreenStretch(r);
  std::vector<double> medians, counts;
  for (const auto& marks : per) {
    medians.push_back(Median(marks));
    counts.push_back(static_cast<double>(marks.size()));
  }
  const double reference = medians.empty() ? NAN : medians[0];
  // The beeps where they belong: in the outage (past the grace before the
  // filler), in the file's own sound, once the server was back.
  const std::vector<double> outage = DesktopBeeps(r, outageFrom + 500, outageTo - 100, reference);
  const std::vector<double> back = DesktopBeeps(r, beepsBackFrom, stoppedAtMs - 1000, reference);
  std::vector<double> inFiles;
  for (const Stretch& s : stretches) {
    if (s.screen) continue;
    const std::vector<double> found = DesktopBeeps(r, s.fromMs + 1000, s.toMs - 500, reference);
    inFiles.insert(inFiles.end(), found.begin(), found.end());
  }
  std::printf("figures: desktop sound: flash after beep per screen stretch %s ms (marks %s); beeps found against "
              "where they belong: outage %d of %zu (median %+.1f ms), file stretches %d of %zu (median %+.1f ms), "
              "after the server's return %d of %zu (median %+.1f ms); %d flashes left out (the X server answered "
              "slowly)\n",
              Join(medians).c_str(), Join(counts).c_str(), Found(outage), outage.size(), MedianFound(outage),
              Found(inFiles), inFiles.size(), MedianFound(inFiles), Found(back), back.size(), MedianFound(back),
              r.answeredSlowly);
  ASSERT_EQ(per.size(), kSwitches / 2 + 3u);
  for (size_t n = 0; n < per.size(); ++n) {
    EXPECT_GE(per[n].size(), static_cast<size_t>(kMarksPerStretch)) << "screen stretch " << n;
    EXPECT_NEAR(medians[n], reference, 20.0) << "screen stretch " << n << ": the desktop sound moved";
  }
  EXPECT_GE(outage.size(), 2u);
  EXPECT_EQ(Found(outage), static_cast<int>(outage.size())) << "beeps in the microphone's outage: " << Join(outage);
  // Carried by the filler, which stands a grace behind the line: found
  // where they belong within a little more than the stretches' bound.
  EXPECT_NEAR(MedianFound(outage), 0, 40.0) << Join(outage);
  EXPECT_GE(back.size(), 3u);
  EXPECT_EQ(Found(back), static_cast<int>(back.size())) << "beeps after the server's return: " << Join(back);
  EXPECT_NEAR(MedianFound(back), 0, 20.0) << Join(back);
  EXPECT_EQ(Found(inFiles), static_cast<int>(inFiles.size())) << "beeps in the file's sound: " << Join(inFiles);

  // No hole in the sound but in the second after each fault.
  test_support::LeftOut leftOut = AroundSwitches(r);
  for (double at : {outageFrom, outageTo, killedAt, backAt}) {
    const double onRecording = r.OnRecording(at) - r.firstStampMs;
    leftOut.emplace_back(std::llround(onRecording - 500), std::llround(onRecording + 1500));
  }
  ExpectHealthy(recording, leftOut, 250);
}

}  // namespace
