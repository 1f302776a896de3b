// The run's time line on a simulated clock: sound and pictures captured
// together share a stamp (a first block that came late included), a kind
// that stops is filled after the grace so the other keeps going, a device
// that loses sound (or blocks the full queue left out) leaves a filled hole
// instead of a slow catch-up, a paused file moves on, a switch or a new run
// continue or start afresh, and a run past 2^31 ms goes on. Every sound unit
// must follow on from the last. The log tells once a run where its clock
// started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/Log.h"
#include "strivon/MediaTimeline.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kRate = 44100;
constexpr int kWidth = 16, kHeight = 8;
constexpr int kPictureBytes = kWidth * kHeight * 3;
constexpr size_t kBlockFrames = 1024;
constexpr double kBlockMs = kBlockFrames * 1000.0 / kRate;

struct Taken {
  bool video;
  uint32_t stamp;
  double soundMs;   // a sound unit's length
  bool silent;      // every sample (or byte) 0
  uint8_t shade;    // a picture's first byte
  uint32_t lineNow; // the line's time when it was taken
};

MediaTimeline::Shape TestShape() {
  MediaTimeline::Shape shape;
  shape.sampleRate = kRate;
  shape.pictureBytes = kPictureBytes;
  return shape;
}

class Line : public ::testing::Test {
 protected:
  void SetUp() override {
    line.NewRun(TestShape());
    start = now;
  }

  // Time passes in ms (fractions kept), the send thread taking what is due.
  void Pass(double ms) {
    exactNow += ms;
    now = static_cast<uint32_t>(std::llround(exactNow));
    Drain();
  }
  // Time passes while the send thread takes nothing (it is held up).
  void Hold(double ms) {
    exactNow += ms;
    now = static_cast<uint32_t>(std::llround(exactNow));
  }
  void Drain() {
    PublishCmd unit;
    while (line.Next(&unit, 0)) {
      Taken t{unit.type == kCmdVideoUnit, unit.timestamp, 0, true, unit.data[0], now - start};
      for (int i = 0; i < unit.len; ++i) t.silent = t.silent && unit.data[i] == 0;
      if (!t.video) t.soundMs = unit.len / 4 * 1000.0 / kRate;
      taken.push_back(t);
    }
  }
  // A microphone block: the device's position goes on by its length. The
  // stamp it was queued with, or -1.
  int64_t Microphone(int16_t level = 3000) {
    std::vector<int16_t> block(kBlockFrames * 2, level), out;
    const auto startMs = std::llround(devicePositionMs), stopMs = std::llround(devicePositionMs + kBlockMs);
    devicePositionMs += kBlockMs;
    line.CompensateMicrophone(block.data(), kBlockFrames, kRate, 2, startMs, stopMs,
                              static_cast<int64_t>(exactNow * 1000), &out);
    return line.PushMicrophoneSound(&out, kRate, 2);
  }
  void Picture(uint8_t shade = 100) {
    const std::vector<uint8_t> bytes(kPictureBytes, shade);
    line.PushPicture(PublishCmd::Unit(kCmdVideoUnit, bytes.data(), kPictureBytes, line.StampLivePicture(now)));
  }
  void FileSound(uint32_t fileMs, double ms = 20) {
    std::vector<int16_t> block(static_cast<size_t>(ms * kRate / 1000) * 2, 2000);
    line.PushFileSound(&block, kRate, 2, fileMs);
  }
  void FilePicture(uint32_t fileMs, uint8_t shade = 150) {
    const std::vector<uint8_t> bytes(kPictureBytes, shade);
    line.PushPicture(PublishCmd::Unit(kCmdVideoUnit, bytes.data(), kPictureBytes, line.StampFilePicture(fileMs)), 64);
  }

  std::vector<Taken> Kind(bool video) const {
    std::vector<Taken> kind;
    for (const auto& t : taken)
      if (t.video == video) kind.push_back(t);
    return kind;
  }
  // Every sound unit starts where the one before ended; every picture is
  // stamped after the one before.
  void ExpectOneUnbrokenLine() const {
    const auto sound = Kind(false);
    for (size_t i = 1; i < sound.size(); ++i)
      ASSERT_NEAR(sound[i].stamp - sound[i].soundMs, sound[i - 1].stamp, 1.0) << "sound unit " << i;
    const auto pictures = Kind(true);
    for (size_t i = 1; i < pictures.size(); ++i)
      ASSERT_GT(static_cast<int32_t>(pictures[i].stamp - pictures[i - 1].stamp), 0) << "picture " << i;
  }
  double RealSoundMs(uint32_t from, uint32_t to) const {
    double ms = 0;
    for (const auto& t : Kind(false))
      if (!t.silent && t.stamp > from && t.stamp <= to) ms += t.soundMs;
    return ms;
  }

  // A microphone whose blocks arrive lateMs(capture end) after their
  // capture, with pictures at 25 a second, until untilMs of sound: each
  // block's stamp less its capture position.
  std::vector<double> DeliverLate(const std::function<double(double)>& lateMs, double untilMs) {
    Picture();
    double nextPicture = exactNow + 40;
    std::vector<double> offMs;
    while (devicePositionMs < untilMs) {
      const double capturedEndMs = devicePositionMs + kBlockMs;
      const double arrival = std::max(exactNow, start + capturedEndMs + 0.5 + lateMs(capturedEndMs));
      for (; nextPicture <= arrival; nextPicture += 40) {
        Pass(nextPicture - exactNow);
        Picture();
      }
      Pass(arrival - exactNow);
      const int64_t stamp = Microphone();
      if (stamp >= 0) offMs.push_back(static_cast<double>(stamp) - devicePositionMs);
    }
    Pass(MediaTimeline::kGraceMs);
    return offMs;
  }

  uint32_t now = 5000;
  double exactNow = 5000;
  uint32_t start = 5000;
  double devicePositionMs = 0;
  // How late the line's clock is read after a block's arrival was timed
  // (the capture thread preempted in between).
  uint32_t tickLag = 0;
  MediaTimeline line{[this] { return now + tickLag; }};
  std::vector<Taken> taken;
};

TEST_F(Line, SoundAndPicturesCapturedTogetherShareAStampWhenTheDeviceStartsLate) {
  Picture();
  Pass(760);  // the device's first block arrives this late
  Microphone();
  Picture();
  // Its first blocks wait until their pace places them.
  for (int i = 0; i < 4; ++i) {
    Pass(kBlockMs);
    Microphone();
    Picture();
  }
  Pass(MediaTimeline::kGraceMs + 50);
  const auto sound = Kind(false), pictures = Kind(true);
  ASSERT_GE(pictures.size(), 3u);
  EXPECT_EQ(pictures.front().stamp, 0u);
  // The first block ends when it arrived (its followers came on time),
  // each next one a block later; the first ones go out together.
  const auto real = std::find_if(sound.begin(), sound.end(), [](const Taken& t) { return !t.silent; });
  ASSERT_TRUE(real != sound.end() && real + 1 != sound.end());
  EXPECT_NEAR(real->stamp - real->soundMs, 760 - kBlockMs, 2);
  EXPECT_NEAR((real + 1)->stamp - (real + 1)->soundMs, real->stamp, 1);
  const auto lastReal = std::find_if(pictures.rbegin(), pictures.rend(), [](const Taken& t) { return t.stamp < 800; });
  ASSERT_TRUE(lastReal != pictures.rend());
  EXPECT_NEAR(lastReal->stamp, 760 + kBlockMs, 2);
  ExpectOneUnbrokenLine();
}

TEST_F(Line, AKindThatIsMissingIsFilledAfterTheGraceAndNeverHoldsTheOtherLonger) {
  // Pictures alone for two seconds: silence goes with them.
  for (int i = 0; i < 50; ++i) {
    Picture();
    Pass(40);
  }
  auto pictures = Kind(true);
  ASSERT_GE(pictures.size(), 44u);
  for (const auto& p : pictures) EXPECT_LE(p.lineNow - p.stamp, MediaTimeline::kGraceMs + 40) << p.stamp;
  for (const auto& s : Kind(false)) EXPECT_TRUE(s.silent);
  EXPECT_NEAR(static_cast<double>(line.FilledSoundMs()), 2000 - MediaTimeline::kGraceMs, 60);

  // Then sound alone: the last picture stands in for the missing ones.
  taken.clear();
  for (int i = 0; i < 86; ++i) {  // two seconds of blocks
    Microphone();
    Pass(kBlockMs);
  }
  pictures = Kind(true);
  ASSERT_GE(pictures.size(), 40u);
  for (const auto& p : pictures) EXPECT_EQ(p.shade, 100);
  const auto sound = Kind(false);
  for (const auto& s : sound) EXPECT_LE(s.lineNow - s.stamp, MediaTimeline::kGraceMs + 40) << s.stamp;
  // Real sound from its first block on, up to what still waits.
  EXPECT_GT(RealSoundMs(2000, 4000), 2000 - MediaTimeline::kGraceMs - 100);
  ExpectOneUnbrokenLine();
}

TEST_F(Line, BeforeAnyPictureTheFillerIsBlack) {
  for (int i = 0; i < 43; ++i) {
    Microphone();
    Pass(kBlockMs);
  }
  const auto pictures = Kind(true);
  ASSERT_GE(pictures.size(), 15u);
  for (const auto& p : pictures) EXPECT_TRUE(p.silent);
  for (size_t i = 1; i < pictures.size(); ++i) EXPECT_EQ(pictures[i].stamp - pictures[i - 1].stamp, 40u);
}

TEST_F(Line, ADeviceThatLosesSoundLeavesAFilledHoleNotASlowCatchUp) {
  double nextPicture = exactNow, nextBlock = exactNow;
  const auto run = [&](double ms, bool sound) {
    const double until = exactNow + ms;
    while (exactNow < until) {
      const double step = std::min(nextPicture, sound ? nextBlock : until) - exactNow;
      Pass(std::max(0.0, step));
      if (exactNow >= nextPicture) {
        Picture();
        nextPicture += 40;
      }
      if (sound && exactNow >= nextBlock) {
        Microphone();
        nextBlock += kBlockMs;
      }
    }
    if (!sound) nextBlock = exactNow;
  };
  run(3000, true);
  // Three seconds lost at the device (a suspended sink): its position goes
  // on from where it stopped, the clock does not.
  run(3000, false);
  run(3000, true);
  Drain();
  ExpectOneUnbrokenLine();
  const auto sound = Kind(false);
  ASSERT_FALSE(sound.empty());
  // The sound is back within a fraction of a second and on the clock: not
  // behind by the three seconds it lost.
  EXPECT_GT(RealSoundMs(6300, 9000), 2300);
  EXPECT_NEAR(static_cast<double>(line.FilledSoundMs()), 3000, 400);
  EXPECT_LE(now - start - sound.back().stamp, MediaTimeline::kGraceMs);
}

TEST_F(Line, AFilePausedPastTheGraceMovesOnWithNothingLeftOut) {
  for (uint32_t ms = 0; ms < 1000; ms += 20) {
    FileSound(ms);
    if (ms % 40 == 0) FilePicture(ms);
    Pass(20);
  }
  Pass(1000);  // paused: its clock stands still
  for (uint32_t ms = 1000; ms < 2000; ms += 20) {
    FileSound(ms);
    if (ms % 40 == 0) FilePicture(ms, 180);
    Pass(20);
  }
  Pass(300);
  ExpectOneUnbrokenLine();
  EXPECT_NEAR(RealSoundMs(0, 10000), 2000, 1.0) << "the file's sound went out whole";
  const auto pictures = Kind(true);
  const auto resumed = std::find_if(pictures.begin(), pictures.end(), [](const Taken& t) { return t.shade == 180; });
  ASSERT_NE(resumed, pictures.end());
  EXPECT_GT(resumed->stamp, 2000u - MediaTimeline::kGraceMs) << "after what stood in for the pause";
}

TEST_F(Line, ASwitchContinuesFromWhatWentOutAndANewRunStartsAfresh) {
  for (int i = 0; i < 43; ++i) {
    Microphone();
    if (i % 2 == 0) Picture();
    Pass(kBlockMs);
  }
  Microphone();
  Picture();  // queued, then dropped by the switch
  line.NewSource();
  Pass(300);  // the next source takes its time to start
  for (int i = 0; i < 20; ++i) {
    Picture(120);
    Pass(40);
  }
  ExpectOneUnbrokenLine();
  // The new source's pictures lie where the line stands: no jump forward.
  int fromNewSource = 0;
  for (const auto& p : Kind(true)) {
    if (p.shade != 120) continue;
    ++fromNewSource;
    EXPECT_LE(p.stamp, p.lineNow) << "stamped ahead of the line";
  }
  EXPECT_GE(fromNewSource, 15);

  taken.clear();
  Pass(60000);
  line.NewRun(TestShape());
  start = now;
  taken.clear();
  Picture();
  Pass(40);
  Picture();
  Pass(MediaTimeline::kGraceMs);
  const auto pictures = Kind(true);
  ASSERT_FALSE(pictures.empty());
  // Nothing of the last run's minute survives into this one.
  EXPECT_LT(pictures.back().stamp, 1000u);
  EXPECT_LT(line.FilledSoundMs(), 200u);
}

// A file after a file (a host that loops one by opening it again): the
// second one's sound follows on from the first's, whatever still waited.
// The screen puller's grid for the screen (60 fps), told only after a
// switch to a 15 fps camera: the camera's missing pictures are stood in for
// at its own rate, not at the screen's.
TEST_F(Line, AScreenGridToldAfterTheSwitchLeavesTheNextSourceAtItsRate) {
  const uint64_t screen = line.Source();
  line.NewSource();
  line.SetFrameRate(15);
  line.SetPictureGrid(now, 60, screen);
  // The camera for a second, then none for two, the microphone throughout.
  double pictureAt = exactNow;
  while (exactNow - start < 3000) {
    if (exactNow - start < 1000 && exactNow >= pictureAt) {
      Picture();
      pictureAt += 1000.0 / 15;
    }
    Microphone();
    Pass(kBlockMs);
  }
  const auto pictures = Kind(true);
  const auto inTheOutage = std::count_if(pictures.begin(), pictures.end(),
                                         [](const Taken& p) { return p.stamp >= 1500 && p.stamp < 2500; });
  EXPECT_NEAR(static_cast<double>(inTheOutage), 15, 1);
  ExpectOneUnbrokenLine();
}

TEST_F(Line, AFileAfterAFileFollowsOnWithoutAHole) {
  for (uint32_t ms = 0; ms < 1000; ms += 20) {
    FileSound(ms);
    if (ms % 40 == 0) FilePicture(ms);
    if (ms < 900) Pass(20);  // the file decodes its end a little ahead
  }
  line.NewSource(true);
  Pass(30);  // the next one takes its time to open
  for (uint32_t ms = 0; ms < 1000; ms += 20) {
    FileSound(ms);
    if (ms % 40 == 0) FilePicture(ms, 180);
    Pass(20);
  }
  Pass(300);
  ExpectOneUnbrokenLine();
  EXPECT_NEAR(RealSoundMs(0, 10000), 2000, 1.0) << "both files' sound went out whole";
  for (const auto& t : Kind(false)) EXPECT_FALSE(t.silent && t.stamp < 1900) << "a hole at " << t.stamp;
}

// A device whose first block reaches the capture thread 60 ms late, the
// blocks due meanwhile right behind it: its sound lies where it was
// captured, with the pictures of that moment, not where the first block
// happened to arrive.
TEST_F(Line, AFirstBlockThatCameLateDoesNotMakeTheSoundLate) {
  Picture();
  const double capturedFrom = exactNow - start;
  Pass(kBlockMs + 60);
  for (int i = 0; i < 3; ++i) Microphone();  // the first and the two due behind it
  // From the fourth on, each arrives as it ends.
  Pass(capturedFrom + 4 * kBlockMs - (exactNow - start));
  for (int block = 0; devicePositionMs < 3000; ++block) {
    tickLag = block % 7 == 3 ? 3 : 0;
    Microphone();
    tickLag = 0;
    Picture();
    Pass(kBlockMs);
  }
  Pass(MediaTimeline::kGraceMs);
  ExpectOneUnbrokenLine();
  const auto sound = Kind(false);
  const auto real = std::find_if(sound.begin(), sound.end(), [](const Taken& t) { return !t.silent; });
  ASSERT_NE(real, sound.end());
  EXPECT_NEAR(real->stamp - real->soundMs, capturedFrom, 2) << "the sound starts where it was captured";
  const auto lastReal = std::find_if(sound.rbegin(), sound.rend(), [](const Taken& t) { return !t.silent; });
  EXPECT_NEAR(lastReal->stamp, capturedFrom + devicePositionMs, 2) << "and ends there";
  // Arrivals are timed in microseconds, the line in whole ms: the blocks in
  // between follow on exactly, no sliver of silence or cut between them
  // (each would be a click).
  const auto end = lastReal.base();
  EXPECT_EQ(std::count_if(real, end, [](const Taken& t) { return t.silent; }), 0);
  double realMs = 0;
  for (auto t = real; t != end; ++t) realMs += t->soundMs;
  // (but what lay a fraction of a ms before the line's first picture).
  EXPECT_NEAR(realMs, devicePositionMs, 1.0) << "sound was cut";
}

// The send thread held up for three seconds: the sound queue fills and
// blocks are left out. They leave a hole of silence where they were; the
// sound after it is where it was captured, not slewed back from early.
TEST_F(Line, BlocksTheFullQueueLeavesOutLeaveAHoleNotASlewedSound) {
  const double capturedFrom = exactNow - start;
  Picture();
  for (int i = 0; i < 43; ++i) {
    Microphone();
    Picture();
    Pass(kBlockMs);
  }
  for (int i = 0; i < 130; ++i) {  // the queue takes 100
    Microphone();
    Hold(kBlockMs);
  }
  for (int i = 0; i < 430; ++i) {
    Microphone();
    Picture();
    Pass(kBlockMs);
  }
  Pass(MediaTimeline::kGraceMs);
  ExpectOneUnbrokenLine();
  const auto sound = Kind(false);
  double silentMs = 0, worstOff = 0;
  for (const auto& t : sound) {
    if (t.silent) {
      if (t.stamp > 1000) silentMs += t.soundMs;
      continue;
    }
    // A real unit's end lies on a block's capture end.
    const double blocks = (t.stamp - capturedFrom) / kBlockMs;
    worstOff = std::max(worstOff, std::abs(blocks - std::round(blocks)) * kBlockMs);
  }
  EXPECT_NEAR(silentMs, 30 * kBlockMs, 3 * kBlockMs) << "the hole is as long as what was left out";
  EXPECT_LT(worstOff, 2.0) << "ms off where the sound was captured";
}

// A device whose delivery lags 120 ms more from 3 s on (a sound server that
// took on more buffering), and is back on time from 6 s, the blocks held
// meanwhile coming at once: no sample was lost, so no silence goes into the
// sound and every block stays where it was captured, with the pictures of
// its moment.
TEST_F(Line, ALatencyStepLeavesTheSoundWhereItWasCaptured) {
  const std::vector<double> offMs =
      DeliverLate([](double capturedEndMs) { return capturedEndMs >= 3000 && capturedEndMs < 6000 ? 120 : 0; }, 9000);
  ExpectOneUnbrokenLine();
  ASSERT_GT(offMs.size(), 300u);
  double worst = 0;
  for (double off : offMs) worst = std::max(worst, std::abs(off - offMs.front()));
  std::printf("figures: latency step of 120 ms: stamps at most %.1f ms off their capture, %llu ms of silence "
              "put in\n", worst, static_cast<unsigned long long>(line.FilledSoundMs()));
  EXPECT_LT(worst, 3.0) << "ms off where the sound was captured";
  EXPECT_EQ(line.FilledSoundMs(), 0u) << "silence put into sound that was all there";
}

// Latency adds up only as far as the pictures can wait for their sound:
// a second step of 100 ms on top of one is taken as lost sound, the line
// moves on by it and the sound after it is placed that much later.
TEST_F(Line, LatencyStepsThatAddUpPastTheGraceAreLostSound) {
  const std::vector<double> offMs = DeliverLate(
      [](double capturedEndMs) { return capturedEndMs >= 5000 ? 200 : capturedEndMs >= 3000 ? 100 : 0; }, 8000);
  ExpectOneUnbrokenLine();
  ASSERT_GT(offMs.size(), 300u);
  EXPECT_NEAR(offMs.back() - offMs.front(), 100, 5) << "ms the sound moved on";
  EXPECT_NEAR(static_cast<double>(line.FilledSoundMs()), 100, 15) << "ms of silence for the second step";
}

// Between the screen and a camera the microphone runs on: the sound it
// queued before the switch goes out, and its blocks after the switch
// follow on from it in the same mapping: no hole, nothing left out.
TEST_F(Line, ASwitchThatLeavesTheMicrophoneRunningKeepsItsSoundWhole) {
  Picture();
  for (int i = 0; i < 86; ++i) {
    Microphone();
    if (i % 2 == 0) Picture();
    Pass(kBlockMs);
  }
  for (int i = 0; i < 5; ++i) {  // the send thread busy: this sound waits
    Microphone();
    Hold(kBlockMs);
  }
  line.NewSource(false, true);
  for (int i = 0; i < 86; ++i) {
    Microphone();
    if (i > 13 && i % 2 == 0) Picture(120);  // the camera takes 300 ms to start
    Pass(kBlockMs);
  }
  Pass(MediaTimeline::kGraceMs);
  ExpectOneUnbrokenLine();
  const auto sound = Kind(false);
  const auto real = std::find_if(sound.begin(), sound.end(), [](const Taken& t) { return !t.silent; });
  const auto end = std::find_if(sound.rbegin(), sound.rend(), [](const Taken& t) { return !t.silent; }).base();
  double silentMs = 0;
  for (auto t = real; t < end; ++t)
    if (t->silent) silentMs += t->soundMs;
  std::printf("figures: a switch with the microphone running: %.1f ms of its %.1f ms went out, %.1f ms of "
              "silence\n", RealSoundMs(0, 100000), devicePositionMs, silentMs);
  // (but the first block: it lay before the line's first picture)
  EXPECT_NEAR(RealSoundMs(0, 100000), devicePositionMs - kBlockMs, 1.0) << "sound left out";
  EXPECT_LT(silentMs, 1.0) << "a hole in the sound";
}

// A run that has gone on for 2^31 ms (24 days and 20 hours): pictures and
// sound keep going out, their stamps rising through the 32-bit halves.
TEST_F(Line, AfterTwoToTheThirtyOneMsEverythingStillGoesOut) {
  line.NewRun(TestShape());
  line.SetLineStartForTest((int64_t{1} << 31) - 3000);
  for (int i = 0; i < 260; ++i) {
    Microphone();
    if (i % 2 == 0) Picture();
    Pass(kBlockMs);
  }
  Pass(MediaTimeline::kGraceMs);
  ExpectOneUnbrokenLine();
  const auto pictures = Kind(true), sound = Kind(false);
  ASSERT_GE(pictures.size(), 120u);
  EXPECT_GT(static_cast<int32_t>(pictures.back().stamp - (1u << 31)), 2500) << "pictures stopped at the half";
  EXPECT_GT(static_cast<int32_t>(sound.back().stamp - (1u << 31)), 2500) << "sound stopped at the half";
}

// What is read against the log's other lines: each run tells once at which
// tick its clock started, however many units follow.
TEST_F(Line, EachRunLogsOnceWhereItsClockStarted) {
  test_support::TempDir dir("timeline-log");
  struct LogHere {
    explicit LogHere(const std::string& module) { log_testing::ResetLog(module); }
    ~LogHere() { log_testing::ResetLog(""); }
  } logHere(dir.File("libStrivon.so"));
  for (uint32_t runStart : {5000u, 7000u}) {
    Pass(runStart - now);
    line.NewRun(TestShape());
    for (int i = 0; i < 10; ++i) {
      Picture();
      Microphone();
      Pass(kBlockMs);
    }
  }
  const std::string log = test_support::ReadFileBytes(log_testing::CurrentLogPath());
  size_t lines = 0;
  for (size_t at = log.find(",TimeEnd:"); at != std::string::npos; at = log.find(",TimeEnd:", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_NE(log.find("OnVideoData:5000,TimeEnd:5000"), std::string::npos) << log;
  EXPECT_NE(log.find("OnVideoData:7000,TimeEnd:7000"), std::string::npos) << log;
}

}  // namespace
