#include "strivon/BackgroundSoundLine.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// A unit's stamp is its end rounded to the ms: one that ends within this of
// where the last one ended plus its own length follows on from it exactly.
constexpr double kFollowsOnMs = 1.5;

}  // namespace

BackgroundSoundLine::BackgroundSoundLine() { m_ring.Init(); }

void BackgroundSoundLine::Reset() {
  Clear();
  m_compensator.Reset();
  m_sampleRate = 0;
  m_haveOffset = false;
  m_placed = false;
  m_haveLastEnd = false;
  // Stamps of the last line mean nothing on the next.
  m_edgeKnown = false;
}

void BackgroundSoundLine::Clear() {
  m_ring.Uninit();
  m_ring.Init();
}

bool BackgroundSoundLine::EnsureScratch() {
  // Room for the most the ring can give, once: no allocation per unit.
  const size_t ringSamples = static_cast<size_t>(PcmRingBuffer::kStoreBytes) / 2;
  if (m_scratch.size() >= ringSamples) return true;
  try {
    m_scratch.resize(ringSamples);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void BackgroundSoundLine::MakeRoom(size_t room) {
  // The ring keeps a little free: the newest sample must stay where the
  // compensator placed it, so the oldest go instead of what arrives.
  const size_t capacity = static_cast<size_t>(PcmRingBuffer::kStoreBytes) / 2 - 16;
  const size_t buffered = static_cast<size_t>(m_ring.Buffered()) / 2;
  if (buffered + room <= capacity || !EnsureScratch()) return;
  const size_t drop = std::min(buffered, buffered + room - capacity);
  m_ring.Read(m_scratch.data(), static_cast<int>(drop * 2));
}

void BackgroundSoundLine::Write(const int16_t* pcm, size_t samples, int sampleRate, int channels, uint32_t arrivedMs,
                                int64_t arrivalUs) {
  channels = std::max(1, channels);
  const size_t frames = samples / static_cast<size_t>(channels);
  if (!pcm || frames == 0 || sampleRate <= 0) return;
  if (sampleRate != m_sampleRate) {
    Reset();
    m_sampleRate = sampleRate;
  }
  // The arrivals' ms against the line's, taken from the first second's
  // blocks: a tick read a little after the arrival's microseconds can only
  // make the difference larger.
  const uint32_t offset = arrivedMs - static_cast<uint32_t>(arrivalUs / 1000);
  if (!m_haveOffset) {
    m_haveOffset = true;
    m_lineOffset = offset;
    m_firstArrivalUs = arrivalUs;
  } else if (arrivalUs - m_firstArrivalUs < 1000000 && static_cast<int32_t>(offset - m_lineOffset) < 0) {
    m_lineOffset = offset;
  }
  // The device gives no times of its own: its blocks are taken as following
  // each other, and sound it lost shows as arrivals ahead of its sound.
  m_compensator.Process(pcm, frames, sampleRate, channels, 0, 0, arrivalUs, &m_compensated);
  // Until the compensator has its reference nothing says where the sound
  // lies: the first tens of ms are left out rather than misplaced.
  int64_t captureEndUs = 0;
  if (m_compensated.empty() || !m_compensator.CaptureEndUs(&captureEndUs)) return;
  const size_t compensatedFrames = m_compensated.size() / static_cast<size_t>(channels);
  // The ring holds one unbroken stretch: sound the device lost before this
  // block (the compensator moved on past it) is silence in it, or what the
  // ring holds would be placed later than it was captured.
  const double holeFrames =
      m_placed ? (static_cast<double>(captureEndUs - m_newestUs) / 1e6 * sampleRate) - compensatedFrames : 0;
  if (holeFrames >= 1) {
    const size_t capacity = static_cast<size_t>(PcmRingBuffer::kStoreBytes) / 2 / static_cast<size_t>(channels);
    const size_t frames = std::min(capacity, static_cast<size_t>(std::llround(holeFrames)));
    if (m_silence.size() < frames * static_cast<size_t>(channels)) {
      try {
        m_silence.assign(frames * static_cast<size_t>(channels), 0);
      } catch (const std::bad_alloc&) {
        m_silence.clear();
      }
    }
    const size_t samples = std::min(m_silence.size(), frames * static_cast<size_t>(channels));
    MakeRoom(samples);
    m_ring.Write(reinterpret_cast<const char*>(m_silence.data()), static_cast<int>(samples * 2));
  }
  MakeRoom(m_compensated.size());
  m_ring.Write(reinterpret_cast<const char*>(m_compensated.data()), static_cast<int>(m_compensated.size() * 2));
  m_newestUs = captureEndUs;
  m_placed = true;
}

void BackgroundSoundLine::SetHeard(bool heard, bool stampKnown, uint32_t stamp) {
  if (heard == m_heard) return;
  m_heard = heard;
  m_edgeKnown = stampKnown;
  m_edge = stamp;
}

int16_t* BackgroundSoundLine::Take(uint32_t endStamp, size_t count, int sampleRate, int channels, size_t* offset,
                                   size_t* taken) {
  *offset = *taken = 0;
  channels = std::max(1, channels);
  const double samplesPerMs = sampleRate * channels / 1000.0;
  if (samplesPerMs <= 0 || count == 0 || !m_placed || !EnsureScratch()) return nullptr;
  const double unitMs = static_cast<double>(count) / samplesPerMs;
  // Where the unit really ends, in ms after endStamp: on from the last one
  // when its stamp says it follows on, so no sample between them is lost
  // or left empty by the rounding of the stamps.
  double endMs = 0;
  if (m_haveLastEnd) {
    const double followsOn = static_cast<int32_t>(m_lastEndStamp - endStamp) + m_lastEndMs + unitMs;
    if (std::abs(followsOn) <= kFollowsOnMs) endMs = followsOn;
  }
  m_haveLastEnd = true;
  m_lastEndStamp = endStamp;
  m_lastEndMs = endMs;
  // Line ms from the unit's start.
  const auto fromStart = [&](uint32_t stamp, double ms) {
    return static_cast<int32_t>(stamp - endStamp) + ms - endMs + unitMs;
  };
  // To the nearest frame: a unit's last frame and the next one's first
  // round to neighbours, never to a frame left empty between them.
  const auto samplesOf = [&](double ms) {
    return static_cast<size_t>(std::max(0.0, std::round(ms * samplesPerMs / channels))) * static_cast<size_t>(channels);
  };
  const double newestMs = fromStart(static_cast<uint32_t>(m_newestUs / 1000) + m_lineOffset,
                                    static_cast<double>(m_newestUs % 1000) / 1000.0);
  // An edge before the unit is all along from now on (and cannot come back
  // as the stamps wrap).
  if (m_edgeKnown && fromStart(m_edge, 0) <= 0) m_edgeKnown = false;
  // The part of the unit where the sound is heard.
  double from = 0, to = unitMs;
  if (m_edgeKnown && m_heard) from = std::max(from, fromStart(m_edge, 0));
  if (m_edgeKnown && !m_heard) to = std::min(to, fromStart(m_edge, 0));
  if (!m_edgeKnown && !m_heard) to = 0;
  size_t buffered = static_cast<size_t>(m_ring.Buffered()) / 2;
  double oldestMs = newestMs - static_cast<double>(buffered) / samplesPerMs;
  // Before the unit (a pause in mixing, a switch, an outage, a mute) is
  // stale, and so is what was placed before the sound was heard again:
  // dropped, so the rest is not delayed by it.
  if (oldestMs < from) {
    const size_t stale = std::min(buffered, samplesOf(from - oldestMs));
    if (stale > 0) {
      m_ring.Read(m_scratch.data(), static_cast<int>(stale * 2));
      buffered -= stale;
    }
    oldestMs = std::max(from, newestMs - static_cast<double>(buffered) / samplesPerMs);
  }
  // The ring may start inside the unit (after a hole): mixed from there. What
  // is placed after the heard part stays, and goes with the next unit's stale.
  const size_t start = samplesOf(oldestMs);
  const double until = std::min(to, newestMs);
  if (buffered == 0 || start >= count || until <= oldestMs) return nullptr;
  const size_t end = std::min(count, samplesOf(until));
  if (end <= start) return nullptr;
  const size_t take = std::min(end - start, buffered);
  if (take == 0 || m_ring.Read(m_scratch.data(), static_cast<int>(take * 2)) <= 0) return nullptr;
  *offset = start;
  *taken = take;
  return m_scratch.data();
}
