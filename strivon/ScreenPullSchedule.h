// When the screen puller grabs the next picture, and which frame slot each
// picture stands for. Slots lie on a fixed grid of the frame period counted
// from the first pull, not a period after the previous pull: a pull that
// comes a little late (the thread woke late) still takes its slot, so
// lateness never adds up to fewer pictures than the frame rate promises.
// A grab is placed in the slot it ended in when that lies beyond the one it
// was due for (the display stalled it, or the thread woke a period late): a
// picture shows the screen as it was when the grab returned, so it is never
// stamped more than a period before that. The slots passed over are not
// empty at the server: the time line repeats the last picture in each, on
// this grid (MediaTimeline::SetPictureGrid).
// Screen puller thread only.
#pragma once
#include <algorithm>
#include <cstdint>

#include "strivon/PublishParams.h"

class ScreenPullSchedule {
 public:
  // A new grid for frameRate (1..kMaxFrameRate; others are brought into that
  // range, so the puller never grabs on every pass), its first slot due at
  // the next Due.
  void Restart(int frameRate) {
    m_frameRate = static_cast<uint32_t>(std::clamp(frameRate, 1, kMaxFrameRate));
    m_started = false;
  }
  int FrameRate() const { return static_cast<int>(m_frameRate); }

  // True when a grab is due at now.
  bool Due(uint32_t now) {
    if (!m_started) {
      m_origin = now;
      m_slot = 0;
      m_started = true;
    }
    return static_cast<int32_t>(now - SlotTime(m_slot)) >= 0;
  }

  // The slot for a picture whose grab returned at grabbedAt, after Due said
  // a grab was due; the schedule moves on to the next slot.
  uint64_t Place(uint32_t grabbedAt) {
    // The slot grabbedAt lies in, counted on the grid from the slot due
    // (the tick's wrap-safe difference from it): the ticks since the origin
    // would wrap after 2^32 ms, a grid a run keeps for 49.7 days.
    const int32_t afterDue = static_cast<int32_t>(grabbedAt - SlotTime(m_slot));
    if (afterDue <= 0) return m_slot++;
    const uint64_t current = (m_slot * 1000 / m_frameRate + static_cast<uint64_t>(afterDue)) * m_frameRate / 1000;
    if (current > m_slot) {
      m_passedOver += current - m_slot;
      m_slot = current;
    }
    return m_slot++;
  }

  // The exact grid: slot n at n * 1000 / rate ms from the first pull, so
  // rates that do not divide 1000 keep their average (30 fps: 33, 66, 100).
  uint32_t SlotTime(uint64_t slot) const { return m_origin + static_cast<uint32_t>(slot * 1000 / m_frameRate); }

  // Milliseconds until the next grab is due (0 when it is due now).
  uint32_t WaitMs(uint32_t now) const {
    if (!m_started) return 0;
    const int32_t ahead = static_cast<int32_t>(SlotTime(m_slot) - now);
    return ahead > 0 ? static_cast<uint32_t>(ahead) : 0;
  }

  // Slots no grab was placed in because a grab ended a period or more late.
  uint64_t PassedOver() const { return m_passedOver; }

 private:
  uint32_t m_frameRate = 10;
  bool m_started = false;
  uint32_t m_origin = 0;
  uint64_t m_slot = 0;
  uint64_t m_passedOver = 0;
};
