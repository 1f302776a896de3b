// The screen puller: a thread of its own that grabs the screen on the frame
// rate's grid while the screen is the source. A display server that stalls
// a grab (a compositor, a busy or descheduled server) holds up only this
// thread: the worker's commands, pings, statistics and recovery go on, and
// the slots the stall passed over carry the last picture again (the time
// line's repeat), so the stream keeps its rate. The worker starts the puller
// and joins it before its own last step; a grab the display still holds up
// then is ended by giving its connection up, so a stop never waits for the
// display.
#include <algorithm>

#include "common/Log.h"
#include "platform/base/tick.h"
#include "strivon/RtmpPublishManager.h"
#include "strivon/StatusWords.h"

using namespace strivon_status;

namespace {

// How often an idle puller looks whether the screen became the source, and
// the longest it sleeps towards a slot, so a new frame rate is taken up soon.
constexpr uint32_t kPullerIdleWaitMs = 10;
constexpr uint32_t kPullerLongestWaitMs = 50;
// A stretch of repeated pictures ends after this long without another.
constexpr uint32_t kRepeatStretchEndMs = 10000;
// How long a stop lets a grab in flight finish before its connection is
// given up: well past the stalls a busy server has now and then.
constexpr uint32_t kStopGrabGraceMs = 300;
// How long a host call waits for a grab in flight.
constexpr uint32_t kHostCaptureWaitMs = 300;
constexpr uint32_t kHostCaptureRetryMs = 2;

}  // namespace

void RtmpPublishManager::StartScreenPuller() {
  m_grabGivenUp = false;
  std::lock_guard<std::mutex> lock(m_pullerLock);
  m_pullerStop = false;
  m_pullerRunning = true;
  try {
    m_screenPuller = std::thread([this] { ScreenPullLoop(); });
  } catch (...) {
    m_pullerRunning = false;
    STRIVON_LOG(kLogFatal, "RtmpPublishManager::StartScreenPuller", "screen thread could not be started");
  }
}

void RtmpPublishManager::StopScreenPuller() {
  std::unique_lock<std::mutex> lock(m_pullerLock);
  m_pullerStop = true;
  m_pullerWake.notify_all();
  const bool ended =
      m_pullerWake.wait_for(lock, std::chrono::milliseconds(kStopGrabGraceMs), [this] { return !m_pullerRunning; });
  lock.unlock();
  if (!ended) {
    // The grab waits on a display that does not answer (stopped, hung), for
    // as long as it pleases. Its connection is given up: the grab returns on
    // the puller, which releases that capture as it ends.
    std::lock_guard<std::mutex> inFlight(m_grabInFlightLock);
    if (m_grabInFlight) {
      m_grabGivenUp = true;
      STRIVON_LOG(kLogWarning, "RtmpPublishManager::StopScreenPuller",
                  "the display has held a screen grab up for over %u ms: its connection is given up", kStopGrabGraceMs);
      m_grabInFlight->BreakConnection();
    }
  }
  if (m_screenPuller.joinable()) m_screenPuller.join();
}

void RtmpPublishManager::ScreenPullLoop() {
  m_pullSchedule.Restart(Video().frameRate);
  bool pulling = false;
  uint64_t pullingFor = 0;
  std::unique_lock<std::mutex> lock(m_pullerLock);
  while (!m_pullerStop) {
    lock.unlock();
    ReleaseLostScreenCaptures(false);
    // What the host asked while the last grab was held up, before the next.
    RunDeferredCaptureCalls();
    // Read before the mode: a source that began after it was read makes
    // the grid below one for an ended source, which the time line leaves out.
    const uint64_t source = m_timeline.Source();
    lock.lock();
    uint32_t wait = kPullerIdleWaitMs;
    if (m_screenMode) {
      lock.unlock();
      // Back to the screen (however briefly another source ran), or another
      // rate from changeToScreen: a new grid, as the time line fills what
      // lies between the sources.
      const int rate = std::clamp(Video().frameRate, 1, kMaxFrameRate);
      const bool newGrid = !pulling || source != pullingFor || rate != m_pullSchedule.FrameRate();
      if (newGrid) m_pullSchedule.Restart(rate);
      pulling = true;
      pullingFor = source;
      const bool due = m_pullSchedule.Due(platform::TickCount());
      // The time line's repeats for the screen land on its slots.
      if (newGrid) m_timeline.SetPictureGrid(m_pullSchedule.SlotTime(0), rate, source);
      if (due) PullScreenFrame(source);
      wait = std::min(m_pullSchedule.WaitMs(platform::TickCount()), kPullerLongestWaitMs);
      lock.lock();
    } else {
      pulling = false;
    }
    if (wait > 0 && !m_pullerStop) m_pullerWake.wait_for(lock, std::chrono::milliseconds(wait));
  }
  lock.unlock();
  ReleaseLostScreenCaptures(true);
  lock.lock();
  m_pullerRunning = false;
  m_pullerWake.notify_all();
}

void RtmpPublishManager::ReleaseLostScreenCaptures(bool includingCurrent) {
  std::vector<IScreenCapture*> lost;
  {
    std::lock_guard<std::mutex> capture(m_screenCaptureLock);
    lost.swap(m_lostScreenCaptures);
    // The capture in use goes too when the puller ends and its display
    // is lost: the worker's release would wait on the broken connection.
    if (includingCurrent && m_screenCapture && m_screenCapture->DisplayLost()) {
      lost.push_back(m_screenCapture);
      m_screenCapture = nullptr;
    }
  }
  for (IScreenCapture* capture : lost) capture->Release();
}

void RtmpPublishManager::PullScreenFrame(uint64_t source) {
  const uint32_t started = platform::TickCount();
  std::unique_lock<std::mutex> lock(m_screenCaptureLock);
  if (!m_screenCapture || !m_screenMode) {
    // Nothing to grab this slot (the display is being looked for again).
    lock.unlock();
    m_pullSchedule.Place(started);
    return;
  }
  BITMAPINFOHEADER* info = nullptr;
  BYTE* pixels = nullptr;
  int bytes = 0;
  {
    std::lock_guard<std::mutex> inFlight(m_grabInFlightLock);
    m_grabInFlight = m_screenCapture;
  }
  const bool grabbed = m_screenCapture->GrabFrame(&info, &pixels, &bytes);
  {
    std::lock_guard<std::mutex> inFlight(m_grabInFlightLock);
    m_grabInFlight = nullptr;
  }
  const uint32_t grabbedAt = platform::TickCount();
  const uint64_t slot = m_pullSchedule.Place(grabbedAt);
  // Given up by the stop: nothing to tell, nothing to reopen.
  if (!grabbed && m_grabGivenUp) return;
  if (!grabbed || !info || !pixels || bytes <= 0) {
    // A captured window that went away: no picture this time, and the host
    // hears it once per failing stretch rather than every frame.
    if (!m_grabFailing) {
      m_grabFailing = true;
      STRIVON_LOG(kLogWarning, "RtmpPublishManager::ThreadProcMain", "screen grab failed");
      m_notifier.Status(kLevelError, kVideoCaptureError);
    }
    // A closed display never comes back on this connection: the worker
    // opens a new one when a server answers again.
    if (!m_screenLost && m_screenCapture->DisplayLost()) {
      m_screenRetryAt = grabbedAt + kReopenIntervalMs;
      m_screenLost = true;
      STRIVON_LOG(kLogWarning, "RtmpPublishManager::ThreadProcMain",
                  "screen capture lost: display closed; reopened every %u ms", kReopenIntervalMs);
    }
    return;
  }
  m_grabFailing = false;
  // The source changed while the display held the grab up: the screen is no
  // longer what goes on air.
  if (!m_screenMode || m_timeline.Source() != source) return;
  m_grabWidth = info->biWidth;
  m_grabHeight = info->biHeight;
  // The picture stands for its slot: stamped so, the pictures keep an even
  // spacing however late the puller got to them.
  OnVideoData(kScreenCaptureId, pixels, bytes, started, m_pullSchedule.SlotTime(slot));
}

bool RtmpPublishManager::LockCaptureForHost(std::unique_lock<std::mutex>* capture, const char* function,
                                            std::function<void()> retry) {
  const uint32_t since = platform::TickCount();
  for (;;) {
    while (!capture->try_lock()) {
      if (platform::TickCount() - since >= kHostCaptureWaitMs) {
        bool first = false;
        {
          std::lock_guard<std::mutex> lock(m_deferredCaptureLock);
          first = m_deferredCaptureCalls.empty();
          if (retry) m_deferredCaptureCalls.push_back(std::move(retry));
        }
        if (first)
          STRIVON_LOG(kLogWarning, function, "a screen grab is held up by the display: done once the grab is back");
        return false;
      }
      platform::SleepMs(kHostCaptureRetryMs);
    }
    // Calls the host made earlier go first.
    std::vector<std::function<void()>> earlier;
    {
      std::lock_guard<std::mutex> lock(m_deferredCaptureLock);
      earlier.swap(m_deferredCaptureCalls);
    }
    if (earlier.empty()) return true;
    capture->unlock();
    for (auto& call : earlier) call();
  }
}

void RtmpPublishManager::RunDeferredCaptureCalls() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(m_deferredCaptureLock);
    calls.swap(m_deferredCaptureCalls);
  }
  for (auto& call : calls) call();
}

void RtmpPublishManager::ReportRepeatedPictures(uint32_t now) {
  if (now - m_repeatCheckAt < 1000) return;
  m_repeatCheckAt = now;
  const uint64_t repeated = m_timeline.RepeatedPictures();
  if (repeated < m_repeatsSeen) m_repeatsSeen = m_repeatStretchFrom = 0;  // a new run counts afresh
  if (repeated > m_repeatsSeen) {
    if (!m_repeatStretch) {
      m_repeatStretch = true;
      m_repeatStretchFrom = m_repeatsSeen;
      STRIVON_LOG(kLogInfo, "RtmpPublishManager::ReportRepeatedPictures",
                  "pictures came late or not at all: their slots carry the last picture again");
    }
    m_lastRepeatSeenAt = now;
  } else if (m_repeatStretch && now - m_lastRepeatSeenAt >= kRepeatStretchEndMs) {
    m_repeatStretch = false;
    STRIVON_LOG(kLogInfo, "RtmpPublishManager::ReportRepeatedPictures",
                "pictures on time again: %llu slots carried a repeated picture (%llu in this run)",
                static_cast<unsigned long long>(repeated - m_repeatStretchFrom),
                static_cast<unsigned long long>(repeated));
  }
  m_repeatsSeen = repeated;
}
