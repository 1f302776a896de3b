// The background sound (the desktop's, or a hooked player's) on the run's
// time line: the background ring of publish-format sound and where on the
// line its newest sample lies. The device threads write what they record;
// the send thread takes the sound of each unit's time to mix into it.
//
// A device's clock is off the line's by tens to hundreds of ppm: its sound
// is stretched onto the line by a SoundRateCompensator of its own, as the
// microphone's is, and placed by where the compensator says it was
// captured, so it neither falls behind into a hole now and then nor piles
// up. A device thread held up for a while delivers late and then catches
// up: its sound stays where it was captured. Sound the device lost leaves
// a hole where it belonged.
//
// The sound is heard or not (muted, turned down to 0, its player stopped)
// from a point on the line on: sound placed on the other side of that point
// is dropped, never kept for later, and the ring is drained at each unit
// whether heard or not.
//
// Not thread-safe: the manager calls it under its mix lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encodemediathensendthroughrtmp/PcmRingBuffer.h"
#include "strivon/SoundRateCompensator.h"

class BackgroundSoundLine {
 public:
  BackgroundSoundLine();
  BackgroundSoundLine(const BackgroundSoundLine&) = delete;
  BackgroundSoundLine& operator=(const BackgroundSoundLine&) = delete;

  // Empty, nowhere on the line, the device's rate to learn: a new run or a
  // new device.
  void Reset();
  // Empty; later sound is placed as before.
  void Clear();
  // samples of interleaved publish-format sound that arrived at arrivalUs
  // (monotonic microseconds), when the line stood at arrivedMs.
  void Write(const int16_t* pcm, size_t samples, int sampleRate, int channels, uint32_t arrivedMs, int64_t arrivalUs);
  // Heard (or not) from the stamp on; without a stamp (the line has not
  // started), from anything on. The same state again changes nothing.
  void SetHeard(bool heard, bool stampKnown, uint32_t stamp);
  // The sound of a unit of count samples that ends at endStamp: *offset
  // samples into the unit, *taken samples long (valid until the next call);
  // null when there is none to mix. What lies before the unit's time, or
  // where the sound is not heard, is dropped.
  int16_t* Take(uint32_t endStamp, size_t count, int sampleRate, int channels, size_t* offset, size_t* taken);
  // Worth waiting for: sound has been placed and is heard.
  bool Awaited() const { return m_placed && m_heard; }

 private:
  // Drops the oldest samples so that room more fit.
  void MakeRoom(size_t room);
  bool EnsureScratch();

  PcmRingBuffer m_ring;
  std::vector<int16_t> m_scratch;
  SoundRateCompensator m_compensator;
  std::vector<int16_t> m_compensated;
  std::vector<int16_t> m_silence;  // stands in for sound the device lost
  int m_sampleRate = 0;
  // Line stamp = arrival ms + m_lineOffset: the least of what the first
  // blocks show (a tick read late only makes it larger).
  bool m_haveOffset = false;
  uint32_t m_lineOffset = 0;
  int64_t m_firstArrivalUs = 0;

  // When the newest sample of the ring was captured (arrival microseconds).
  bool m_placed = false;
  int64_t m_newestUs = 0;
  // Where the last unit ended: its stamp and how far after it.
  bool m_haveLastEnd = false;
  uint32_t m_lastEndStamp = 0;
  double m_lastEndMs = 0;

  // Heard (or not) from m_edge on; without an edge, all along.
  bool m_heard = true;
  bool m_edgeKnown = false;
  uint32_t m_edge = 0;
};
