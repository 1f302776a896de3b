// Where sound and picture lie on a recording: a flasher that paints the
// screen once in each whole second of the steady clock and notes when each
// paint was drawn and how promptly the X server answered around it, and the
// checks on a recording that find its flashes and beeps, lay each flash onto
// the paint it came from, and tell how far the pictures put it from the beep
// of its second.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace publish_test {

// The longest the X server may take to answer the flasher around a flash's
// edges for the flash to be judged. A grab held up that little still returns
// in the 25 fps slot it was due in, and the server's own work (a paint, the
// grab of a large screen on a busy machine) takes a few ms; a stall takes
// tens of ms or more.
constexpr double kPromptAnswerMs = 10;

// One whole second of the steady clock as the flasher met it: whether it
// flashed, and for the white paint and the dark one after it, when the
// request went out and when the X server had drawn it (ms after the second),
// and the slowest answer the server gave from that request until the
// flasher's watch after the edge ended.
struct FlashDraw {
  long long second = 0;
  bool drawn = false;
  double whiteSentMs = 0, whiteDoneMs = 0, darkSentMs = 0, darkDoneMs = 0;
  double whiteSlowestMs = 0, darkSlowestMs = 0;
  // Drawn, and the server kept answering at once around both edges, so the
  // grabs that show them were not held up either.
  bool Prompt() const { return drawn && std::max(whiteSlowestMs, darkSlowestMs) <= kPromptAnswerMs; }
};

// Flashes the root window of $DISPLAY white for flashMs once in every whole
// second of steady_clock, black otherwise, from a thread of its own. Where in
// its second a flash starts changes from second to second (OffsetInSecondMs),
// so nothing that comes back once a second, an X server that stalls every
// second, meets the same edge in every flash. It leaves out seconds in a
// fixed pseudo-random pattern (LeftOutOnPurpose), and seconds for which its
// thread woke late. The default length is not a whole number of 40 ms
// frames, so the two edges of a flash fall half a frame apart on a 25 fps
// picture grid.
//
// A grab that shows an edge starts within a frame period after it. When the
// server holds that grab up (a stall), the picture shows the edge only when
// the grab returns, and the edge lies that much later on the recording: the
// machine's doing, not the publisher's. So after each paint the flasher asks
// the server for round trip after round trip until watchMs (by default two
// 25 fps periods) after the edge was drawn, and a flash around whose edges
// one of them took longer than kPromptAnswerMs is not Prompt().
class ScreenFlasher {
 public:
  explicit ScreenFlasher(int flashMs = 140, int watchMs = 80) : m_flashMs(flashMs), m_watchMs(watchMs) {}
  ~ScreenFlasher();
  ScreenFlasher(const ScreenFlasher&) = delete;
  ScreenFlasher& operator=(const ScreenFlasher&) = delete;
  bool Start();
  void Stop();
  int flashes() const { return m_flashes; }
  int promptFlashes() const { return m_promptFlashes; }
  int skipped() const { return m_skipped; }
  // Every second met so far, in order.
  std::vector<FlashDraw> draws() const;
  static bool LeftOutOnPurpose(long long second);
  // Where in its second a flash is due (0..999 ms); a flash starts at least
  // kFlashSpacingMs after the one before, later than due when need be.
  static int OffsetInSecondMs(long long second);
  static constexpr int kFlashSpacingMs = 500;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  void Paint(bool white);
  // Paints, then watches the server's answers; returns the slowest (ms).
  double PaintAndWatch(bool white, TimePoint second, double* sentMs, double* doneMs);
  void Loop();

  const int m_flashMs;
  const int m_watchMs;
  void* m_display = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_flashes{0};
  std::atomic<int> m_promptFlashes{0};
  std::atomic<int> m_skipped{0};
  std::mutex m_wakeLock;
  std::condition_variable m_wake;
  mutable std::mutex m_lock;
  std::vector<FlashDraw> m_draws;
};

// A picture's presentation time and mean luma (0..255).
struct PictureLuma {
  double ptsMs;
  double luma;
};
// Every picture of the recording's video, in presentation order.
bool PictureLumas(const std::string& media, std::vector<PictureLuma>* pictures, std::string* error);

// A flash as the recording shows it: where the screen turned bright and where
// it turned dark again, each midway between the pictures either side.
struct RecordedFlash {
  double riseMs, fallMs;
};
std::vector<RecordedFlash> RecordedFlashes(const std::vector<PictureLuma>& pictures);

// Lays the recorded flashes onto the flashes the flasher drew:
// (*drawOf)[j] is the index in draws of flash j's second, or -1. The
// recording's clock is the steady clock moved by one offset; as the flashes
// start at irregular points of their seconds, only one offset lays the
// rises, each within a stall after its white paint, on nearly all of them.
// False, with why, when no offset is clearly the one.
bool MatchFlashesToDraws(const std::vector<RecordedFlash>& flashes, const std::vector<FlashDraw>& draws,
                         std::vector<int>* drawOf, std::string* error);

// The recording's sound as mono 16-bit PCM at rate, and the stamp of its
// first sample (the first audio packet's).
bool MonoSound(const std::string& media, const std::string& folder, int rate, std::vector<int16_t>* pcm,
               double* firstMs, std::string* error);
// Starts of the bursts of hz in the sound, in ms from its first sample; a
// burst counts once its level reaches half of its peak.
std::vector<double> BeepOnsetsMs(const std::vector<int16_t>& pcm, int rate, double hz);

// A flash of the recording against the beep of the second it was drawn in:
// where that second begins on the recording by its pictures (the flash's
// middle, less the middle of its paints within the second), and how far
// after the nearest beep that lies. The marks keep one offset while sound
// and picture stay together.
struct MarkOffset {
  double atMs;
  double flashAfterBeepMs;
};
struct MarkJudging {
  // The Prompt() flashes, in the recording's order.
  std::vector<MarkOffset> marks;
  // Rises of recorded flashes that no drawn flash fits.
  std::vector<double> unmatchedMs;
  // Flashes left out as not Prompt().
  int answeredSlowly = 0;
};
// beepsMs on the recording's clock.
bool JudgeMarks(const std::vector<PictureLuma>& pictures, const std::vector<double>& beepsMs,
                const std::vector<FlashDraw>& draws, MarkJudging* judging, std::string* error);
// The same from the recording itself, with the beeps of beepHz; a mark with
// no beep within 400 ms (the sound was away) is dropped.
bool MarkOffsets(const std::string& recording, const std::string& folder, int rate, double beepHz,
                 const std::vector<FlashDraw>& draws, MarkJudging* judging, std::string* error);

}  // namespace publish_test
