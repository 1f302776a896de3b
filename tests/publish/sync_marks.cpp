/*
 * Measures how far a recording's flashes sit from its beeps. ScreenFlasher runs a thread that
 * paints the X root window white and then black once per steady-clock second, and logs a FlashDraw
 * for every second it meets. On the recording side, ffmpeg supplies picture lumas and mono PCM.
 * RecordedFlashes and BeepOnsetsMs find the flashes and beeps in these. MatchFlashesToDraws then
 * finds the one clock offset that lays the flashes onto the logged paints, and JudgeMarks turns
 * each prompt flash into its second's start and its distance from the nearest beep.
 */
#include "tests/publish/sync_marks.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <sstream>

#include "tests/support/media_tools.h"
#include "tests/support/temp_dir.h"

namespace publish_test {
namespace {

// Parses the number right after key, so "pts_time:1.24" gives 1.24; a missing key gives NaN, which
// callers use to skip the line.
double ValueAfter(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  return at == std::string::npos ? NAN : std::atof(line.c_str() + at + key.size());
}

}  // namespace

ScreenFlasher::~ScreenFlasher() { Stop(); }

// Paints black before the thread starts, so the first recorded rise is a real flash and not a
// leftover white screen.
bool ScreenFlasher::Start() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  m_display = display;
  m_stop = false;  // a flasher started again after Stop, on a new server
  Paint(false);
  m_thread = std::thread([this] { Loop(); });
  return true;
}

// m_stop is set under m_wakeLock so the thread cannot check it and then miss the notify. The join
// must come before XCloseDisplay because the thread still uses the display. Stop is harmless when
// Start never ran or failed: nothing is joinable and m_display is null.
void ScreenFlasher::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_wakeLock);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  if (m_display) XCloseDisplay(static_cast<Display*>(m_display));
  m_display = nullptr;
}

std::vector<FlashDraw> ScreenFlasher::draws() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_draws;
}

// The shift by 62 keeps the top two bits of the product, and they are zero for one value in four.
bool ScreenFlasher::LeftOutOnPurpose(long long second) {
  // A quarter of the seconds, in no pattern a shift of a few seconds repeats.
  return (static_cast<uint64_t>(second) * 0x9E3779B97F4A7C15ull) >> 62 == 0;
}

int ScreenFlasher::OffsetInSecondMs(long long second) {
  // splitmix64: offsets with no pattern of their own, so no shift of the
  // seconds but the true one lays recorded rises onto most paints.
  uint64_t x = static_cast<uint64_t>(second) + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return static_cast<int>((x ^ (x >> 31)) % 1000);
}

void ScreenFlasher::Paint(bool white) {
  Display* display = static_cast<Display*>(m_display);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  XSetWindowBackground(display, root, white ? WhitePixel(display, screen) : BlackPixel(display, screen));
  XClearWindow(display, root);
  // Returns once the server has drawn it.
  XSync(display, False);
}

// sentMs and doneMs are measured from the start of the second. The returned value also covers the
// paint's own round trip, so a slow paint alone makes the edge not prompt.
double ScreenFlasher::PaintAndWatch(bool white, TimePoint second, double* sentMs, double* doneMs) {
  using namespace std::chrono;
  const auto ms = [](steady_clock::duration d) { return duration<double, std::milli>(d).count(); };
  const TimePoint sent = steady_clock::now();
  Paint(white);
  const TimePoint done = steady_clock::now();
  *sentMs = ms(sent - second);
  *doneMs = ms(done - second);
  double slowest = ms(done - sent);
  // A round trip a millisecond apart: a stall of the server in the watch
  // holds one of them for as long as it lasts. Round trips the machine's
  // scheduler holds up count too, and leave a flash out for nothing.
  while (steady_clock::now() < done + milliseconds(m_watchMs)) {
    std::this_thread::sleep_for(milliseconds(1));
    const TimePoint asked = steady_clock::now();
    XSync(static_cast<Display*>(m_display), False);
    slowest = std::max(slowest, ms(steady_clock::now() - asked));
  }
  return slowest;
}

void ScreenFlasher::Loop() {
  using namespace std::chrono;
  // The first second is the next whole one. lastFlash starts a second earlier, so the spacing rule
  // cannot delay the first flash.
  TimePoint second = time_point_cast<seconds>(steady_clock::now()) + seconds(1);
  TimePoint lastFlash = second - seconds(1);
  std::unique_lock<std::mutex> wakeLock(m_wakeLock);
  while (!m_stop) {
    FlashDraw draw;
    draw.second = duration_cast<seconds>(second.time_since_epoch()).count();
    // Example: second s draws at offset 900, so lastFlash is s+0.9 s. If second s+1 has offset
    // 100, due becomes max(s+1.1, s+1.4) = s+1.4 s.
    const TimePoint due = std::max(second + milliseconds(OffsetInSecondMs(draw.second)),
                                   lastFlash + milliseconds(kFlashSpacingMs));
    // wait_until returns true only when m_stop was set, which ends the loop without logging that
    // second.
    if (m_wake.wait_until(wakeLock, due, [this] { return m_stop.load(); })) break;
    if (LeftOutOnPurpose(draw.second)) {
    } else if (steady_clock::now() - due < milliseconds(2)) {
      // The wake lock is released while painting, so Stop can take it and notify without waiting
      // for the watch to end.
      wakeLock.unlock();
      draw.whiteSlowestMs = PaintAndWatch(true, second, &draw.whiteSentMs, &draw.whiteDoneMs);
      // Sleeping until a time measured from due, not from the end of the watch, keeps the white
      // stretch at m_flashMs.
      std::this_thread::sleep_until(due + milliseconds(m_flashMs));
      draw.darkSlowestMs = PaintAndWatch(false, second, &draw.darkSentMs, &draw.darkDoneMs);
      wakeLock.lock();
      draw.drawn = true;
      lastFlash = due;
      ++m_flashes;
      if (draw.Prompt()) ++m_promptFlashes;
    } else {
      ++m_skipped;
    }
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Every second is logged, whether drawn, left out or skipped. draws() therefore lists
      // consecutive seconds.
      m_draws.push_back(draw);
    }
    second += seconds(1);
  }
}

bool PictureLumas(const std::string& media, std::vector<PictureLuma>* pictures, std::string* error) {
  // Each picture is reduced to 32x24 gray so that showinfo prints its mean luma. passthrough keeps
  // the decoded frames as they are, without duplicating or dropping any.
  const test_support::CommandResult result =
      test_support::RunFfmpeg({"-v", "info", "-i", media, "-an", "-fps_mode", "passthrough", "-vf",
                               "scale=32:24,format=gray,showinfo", "-f", "null", "-"});
  if (result.exitCode != 0) {
    *error = "ffmpeg could not decode the pictures: " + result.err.substr(0, 2000);
    return false;
  }
  pictures->clear();
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    // Only per-frame showinfo lines carry " n:"; other lines from the filter are ignored.
    if (line.find("Parsed_showinfo") == std::string::npos || line.find(" n:") == std::string::npos) continue;
    const double pts = ValueAfter(line, "pts_time:");
    const double luma = ValueAfter(line, "mean:[");
    if (!std::isnan(pts) && !std::isnan(luma)) pictures->push_back({pts * 1000.0, luma});
  }
  if (pictures->empty()) *error = "no picture in " + media;
  return !pictures->empty();
}

std::vector<RecordedFlash> RecordedFlashes(const std::vector<PictureLuma>& pictures) {
  std::vector<RecordedFlash> flashes;
  for (size_t n = 1; n < pictures.size(); ++n) {
    // A rise is a step from 128 or below to above 128. Example: lumas 16@0, 235@40, 235@80, 16@120
    // give rise 20 and fall 100.
    if (!(pictures[n].luma > 128 && pictures[n - 1].luma <= 128)) continue;
    const double rise = (pictures[n - 1].ptsMs + pictures[n].ptsMs) / 2;
    size_t dark = n + 1;
    while (dark < pictures.size() && pictures[dark].luma > 128) ++dark;
    // A flash still bright at the end has no fall, so it is not reported.
    if (dark == pictures.size()) break;
    flashes.push_back({rise, (pictures[dark - 1].ptsMs + pictures[dark].ptsMs) / 2});
    // The scan resumes after the dark picture; the loop's ++n then looks past it for the next
    // rise.
    n = dark;
  }
  return flashes;
}

bool MatchFlashesToDraws(const std::vector<RecordedFlash>& flashes, const std::vector<FlashDraw>& draws,
                         std::vector<int>* drawOf, std::string* error) {
  // A rise may lie a stall (up to about 160 ms) and a frame after its
  // paint, or somewhat before it when the publisher is off; the window is
  // narrower than the spacing of the flashes, so at most one paint fits.
  constexpr double kEarlyMs = 120, kLateMs = 230;
  // A paint matches a rise r under offset o when it lies in [r-o-230, r-o+120]. That 350 ms span
  // is shorter than the 500 ms spacing, so at most one paint fits.
  static_assert(kEarlyMs + kLateMs < ScreenFlasher::kFlashSpacingMs, "a rise fits one paint at most");
  drawOf->assign(flashes.size(), -1);
  // Each drawn flash's white paint on the steady clock (ms), in order.
  std::vector<std::pair<double, int>> paints;
  for (size_t k = 0; k < draws.size(); ++k)
    if (draws[k].drawn)
      paints.emplace_back(draws[k].second * 1000.0 + (draws[k].whiteSentMs + draws[k].whiteDoneMs) / 2,
                          static_cast<int>(k));
  std::sort(paints.begin(), paints.end());
  if (flashes.empty() || paints.empty()) {
    *error = "no flash to match";
    return false;
  }
  const auto paintOf = [&](double riseMs, double offsetMs) {
    const double at = riseMs - offsetMs;
    // The paints are sorted, so the first paint at or after at-kLateMs is the only candidate. It
    // is then checked against the early edge.
    const auto found = std::lower_bound(paints.begin(), paints.end(), std::make_pair(at - kLateMs, -1));
    return found != paints.end() && found->first <= at + kEarlyMs ? found->second : -1;
  };
  const auto fits = [&](double offsetMs) {
    size_t count = 0;
    for (const auto& f : flashes) count += paintOf(f.riseMs, offsetMs) >= 0;
    return count;
  };
  // Every pairing of a rise with a paint proposes an offset.
  std::vector<std::pair<size_t, double>> proposed;
  for (const auto& f : flashes)
    for (const auto& p : paints) proposed.emplace_back(fits(f.riseMs - p.first), f.riseMs - p.first);
  // Pairs compare by count first and offset second, so among equal counts the largest offset wins
  // before the median is taken.
  auto best = *std::max_element(proposed.begin(), proposed.end());
  // runnerUp is the best count among offsets more than a window away, that is, a different
  // alignment altogether.
  size_t runnerUp = 0;
  for (const auto& [count, offset] : proposed)
    if (std::abs(offset - best.second) > kEarlyMs + kLateMs) runnerUp = std::max(runnerUp, count);
  // Of the offsets that fit as many, the middle one, away from both ends of
  // the window.
  std::vector<double> fittest;
  for (const auto& [count, offset] : proposed)
    if (count == best.first && std::abs(offset - best.second) <= kEarlyMs + kLateMs) fittest.push_back(offset);
  std::nth_element(fittest.begin(), fittest.begin() + static_cast<long>(fittest.size() / 2), fittest.end());
  best.second = fittest[fittest.size() / 2];
  // A wrong offset meets about half of the flashes.
  if (best.first * 10 < flashes.size() * 9 || best.first - runnerUp < std::max<size_t>(3, flashes.size() / 4)) {
    *error = "the recording's " + std::to_string(flashes.size()) + " flashes fit no one offset from the paints (" +
             std::to_string(best.first) + " at best, then " + std::to_string(runnerUp) + ")";
    return false;
  }
  // Flashes that no paint fits under the chosen offset stay at -1.
  for (size_t j = 0; j < flashes.size(); ++j) (*drawOf)[j] = paintOf(flashes[j].riseMs, best.second);
  return true;
}

bool MonoSound(const std::string& media, const std::string& folder, int rate, std::vector<int16_t>* pcm,
               double* firstMs, std::string* error) {
  std::vector<test_support::ProbedPacket> packets;
  if (!test_support::ProbePackets(media, &packets, error)) return false;
  *firstMs = -1;
  for (const auto& p : packets) {
    if (p.codecType == "audio" && p.ptsMs >= 0) {
      *firstMs = static_cast<double>(p.ptsMs);
      break;
    }
  }
  const std::string out = folder + "/sound.raw";
  const test_support::CommandResult result = test_support::RunFfmpeg(
      {"-v", "error", "-i", media, "-vn", "-ac", "1", "-ar", std::to_string(rate), "-f", "s16le", out});
  const std::string bytes = test_support::ReadFileBytes(out);
  if (result.exitCode != 0 || bytes.empty() || *firstMs < 0) {
    *error = "no sound decoded from " + media + ": " + result.err.substr(0, 2000);
    return false;
  }
  // Two bytes per s16le sample; an odd trailing byte is dropped.
  pcm->resize(bytes.size() / 2);
  std::memcpy(pcm->data(), bytes.data(), pcm->size() * 2);
  return true;
}

std::vector<double> BeepOnsetsMs(const std::vector<int16_t>& pcm, int rate, double hz) {
  // The level of hz in short Hann windows, every few samples.
  constexpr size_t kWindow = 128;
  constexpr size_t kHop = 8;
  std::vector<double> level;
  // Each level is one Hann-windowed DFT bin at hz, phase-stepped by w radians per sample.
  const double w = 2 * M_PI * hz / rate;
  for (size_t start = 0; start + kWindow <= pcm.size(); start += kHop) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < kWindow; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / kWindow);
      sum += hann * pcm[start + i] * std::polar(1.0, -w * static_cast<double>(i));
    }
    level.push_back(std::abs(sum));
  }
  std::vector<double> onsets;
  if (level.empty()) return onsets;
  const double loudest = *std::max_element(level.begin(), level.end());
  // Both counts are in windows, 8 samples apart. At 48 kHz, refractory is 3000 windows (0.5 s) and
  // peakSpan is 240 windows.
  const size_t refractory = static_cast<size_t>(rate / 2 / kHop);
  const size_t peakSpan = static_cast<size_t>(rate / 25 / kHop);  // 40 ms
  for (size_t n = 0; n < level.size(); ++n) {
    // Windows below a quarter of the loudest level are treated as silence.
    if (level[n] < loudest / 4) continue;
    // This burst's own peak, then the first window that reached half of it.
    const size_t from = n > peakSpan ? n - peakSpan : 0;
    const size_t to = std::min(level.size(), n + peakSpan);
    const double peak = *std::max_element(level.begin() + static_cast<long>(n), level.begin() + static_cast<long>(to));
    size_t first = n;
    while (first > from && level[first - 1] >= peak / 2) --first;
    while (level[first] < peak / 2) ++first;
    // The onset is the centre of the window. Example at 48 kHz: first=100 gives
    // (800+64)*1000/48000 = 18 ms.
    onsets.push_back((static_cast<double>(first * kHop) + kWindow / 2.0) * 1000.0 / rate);
    // Skipping half a second keeps one onset per beep; the loop's ++n adds one window more.
    n += refractory;
  }
  return onsets;
}

bool JudgeMarks(const std::vector<PictureLuma>& pictures, const std::vector<double>& beepsMs,
                const std::vector<FlashDraw>& draws, MarkJudging* judging, std::string* error) {
  *judging = MarkJudging();
  const std::vector<RecordedFlash> flashes = RecordedFlashes(pictures);
  std::vector<int> drawOf;
  // Without a beep, min_element below would have nothing to return.
  if (beepsMs.empty()) {
    *error = "no beep to judge against";
    return false;
  }
  if (!MatchFlashesToDraws(flashes, draws, &drawOf, error)) return false;
  for (size_t j = 0; j < flashes.size(); ++j) {
    if (drawOf[j] < 0) {
      judging->unmatchedMs.push_back(flashes[j].riseMs);
      continue;
    }
    const FlashDraw& draw = draws[static_cast<size_t>(drawOf[j])];
    if (!draw.Prompt()) {
      ++judging->answeredSlowly;
      continue;
    }
    // The middle from both edges, which fall half a frame apart on the
    // picture grid, so their rounding mostly cancels.
    const double drawnMs = (draw.whiteSentMs + draw.whiteDoneMs + draw.darkSentMs + draw.darkDoneMs) / 4;
    // Example: paints at 300 and 440 ms (done 0.2 ms later) give drawnMs 370.2. A recorded flash
    // from 1300 to 1440 ms then puts its second at 999.8 ms.
    const double secondAtMs = (flashes[j].riseMs + flashes[j].fallMs) / 2 - drawnMs;
    const double beep = *std::min_element(beepsMs.begin(), beepsMs.end(), [&](double a, double b) {
      return std::abs(a - secondAtMs) < std::abs(b - secondAtMs);
    });
    judging->marks.push_back({secondAtMs, secondAtMs - beep});
  }
  return true;
}

bool MarkOffsets(const std::string& recording, const std::string& folder, int rate, double beepHz,
                 const std::vector<FlashDraw>& draws, MarkJudging* judging, std::string* error) {
  std::vector<PictureLuma> pictures;
  std::vector<int16_t> pcm;
  double soundStartMs = 0;
  if (!PictureLumas(recording, &pictures, error) || !MonoSound(recording, folder, rate, &pcm, &soundStartMs, error))
    return false;
  std::vector<double> beeps = BeepOnsetsMs(pcm, rate, beepHz);
  // The onsets count from the first sample, so adding its stamp puts them on the pictures' pts
  // clock.
  for (double& beep : beeps) beep += soundStartMs;
  if (!JudgeMarks(pictures, beeps, draws, judging, error)) return false;
  auto& marks = judging->marks;
  // A mark 400 ms or more from every beep is dropped.
  marks.erase(std::remove_if(marks.begin(), marks.end(),
                             [](const MarkOffset& m) { return std::abs(m.flashAfterBeepMs) >= 400; }),
              marks.end());
  return true;
}

}  // namespace publish_test
