#include "strivon/MediaTimeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

#include "common/Log.h"
#include "platform/base/tick.h"

namespace {

// How often a waiting send thread looks whether filler is due.
constexpr uint32_t kFillPollMs = 10;
// Silence goes in blocks of at most this much.
constexpr double kSilenceBlockMs = 100;

uint32_t StampOf(double ms) { return static_cast<uint32_t>(static_cast<int64_t>(std::llround(ms))); }

// Wrap-safe: how far a lies after b.
int32_t After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

MediaTimeline::MediaTimeline(std::function<uint32_t()> tickMs) : m_tick(std::move(tickMs)) {}

uint32_t MediaTimeline::Tick() const { return m_tick ? m_tick() : platform::TickCount(); }

void MediaTimeline::NewRun(const Shape& shape) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_queues.Clear();
  m_pacer.Reset();
  m_compensatorStale = true;
  m_shape = shape;
  m_lineStarted = false;
  m_lineStartMs = 0;
  m_gridSet = false;
  m_haveSound = false;
  m_soundEndMs = m_soundTakenMs = 0;
  m_soundRate = m_soundChannels = 0;
  m_filledSoundMs = 0;
  m_micStaged.clear();
  m_fileMapped = false;
  m_fileFollowsOn = false;
  m_havePicture = m_pictureTaken = false;
  m_lastPictureStamp = m_pictureTakenStamp = 0;
  m_lastPicture.reset();
  m_lastPictureBytes = 0;
  m_filledPictureMs = 0;
  m_repeatedPictures = 0;
  m_joining = false;
  m_lastWasFiller = false;
  ++m_source;
  m_woken = false;
}

void MediaTimeline::SetFrameRate(int frameRate) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (frameRate >= 1) m_shape.frameRate = frameRate;
}

void MediaTimeline::SetLineStartForTest(int64_t lineMs) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_lineStartMs = lineMs;
}

uint64_t MediaTimeline::Source() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_source;
}

void MediaTimeline::SetPictureGrid(uint32_t originTick, int frameRate, uint64_t source) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (source != m_source) return;
  m_gridOriginMs = LineAtLocked(originTick);
  m_gridRate = std::clamp(frameRate, 1, kMaxFrameRate);
  m_gridSet = true;
}

void MediaTimeline::NewSource(bool followsOn, bool microphoneGoesOn) {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_source;
  m_joining = true;
  m_lastWasFiller = false;
  m_pacer.Reset();
  m_fileFollowsOn = followsOn;
  if (followsOn) {
    // A file after a file (or the same one again): what waits goes out, and
    // the next one's sound starts where this one's ends, without a hole.
    m_fileMapped = false;
    m_gridSet = false;
    m_compensatorStale = true;
    return;
  }
  if (microphoneGoesOn) {
    m_queues.ClearVideo();
  } else {
    m_queues.Clear();
    // What was dropped is not on the line: the next source follows what went out.
    if (m_haveSound) m_soundEndMs = m_soundTakenMs;
  }
  if (m_havePicture) {
    if (m_pictureTaken) {
      m_lastPictureStamp = m_pictureTakenStamp;
      StartRepeatGridLocked(m_lastPictureStamp, 1);
    } else {
      m_havePicture = false;
    }
  }
  m_fileMapped = false;
  m_gridSet = false;
  if (!microphoneGoesOn) m_compensatorStale = true;
}

void MediaTimeline::CompensateMicrophone(const int16_t* pcm, size_t frames, int sampleRate, int channels,
                                         int64_t startMs, int64_t stopMs, int64_t arrivalUs,
                                         std::vector<int16_t>* out) {
  // The reset and the new mapping of the microphone happen together, on the
  // thread that delivers its blocks, so no block is mapped by the old one.
  if (m_compensatorStale.exchange(false)) {
    m_compensator.Reset();
    std::lock_guard<std::mutex> lock(m_lock);
    m_micStaged.clear();
    m_micAnchored = false;
    m_micHaveLead = false;
  }
  m_compensator.Process(pcm, frames, sampleRate, channels, startMs, stopMs, arrivalUs, out);
  m_micArrivalUs = arrivalUs;
  m_micArrivalTick = Tick();
  // How far the tick read now lies after the arrival's time (wrap-safe): a
  // thread preempted between the two reads makes it larger, never smaller.
  const double lead = static_cast<int32_t>(m_micArrivalTick - static_cast<uint32_t>(arrivalUs / 1000)) -
                      static_cast<double>(arrivalUs % 1000) / 1000.0;
  m_micTickLead = lead;
  if (!m_micAnchored) m_micLeastTickLead = m_micHaveLead ? std::min(m_micLeastTickLead, lead) : lead;
  m_micHaveLead = true;
}

double MediaTimeline::MicrophoneLineMsLocked(int64_t us) {
  // One anchor per mapping between the arrivals' microsecond clock and the
  // line, taken from the block whose tick was read soonest after its
  // arrival: placing each block from its own arrival tick would move the
  // blocks against each other by the ms rounding and by any delay between
  // the two reads, a gap or an overlap (a click) at every such block.
  if (!m_micAnchored) {
    m_micAnchorLineMs = static_cast<double>(LineAtLocked(m_micArrivalTick)) - (m_micTickLead - m_micLeastTickLead);
    m_micAnchorUs = m_micArrivalUs;
    m_micAnchored = true;
  }
  return m_micAnchorLineMs + static_cast<double>(us - m_micAnchorUs) / 1000.0;
}

int64_t MediaTimeline::PushMicrophoneSound(std::vector<int16_t>* block, int sampleRate, int channels,
                                           size_t heldFrames) {
  int64_t captureEndUs = 0;
  const bool placed = m_compensator.CaptureEndUs(&captureEndUs);
  if (sampleRate > 0) captureEndUs -= static_cast<int64_t>(heldFrames) * 1000000 / sampleRate;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!placed) {
    // Held until the compensator's reference places the sound: a device
    // may deliver its first block late, and only the blocks behind it show
    // by how much. A few tens of ms; the bound only guards a device that
    // stops right after its first block.
    if (m_micStaged.size() + block->size() <= static_cast<size_t>(sampleRate) * static_cast<size_t>(channels))
      m_micStaged.insert(m_micStaged.end(), block->begin(), block->end());
    return -1;
  }
  if (!m_micStaged.empty()) {
    block->insert(block->begin(), m_micStaged.begin(), m_micStaged.end());
    m_micStaged.clear();
  }
  // The block ends where it was captured, by the one reference the rate
  // loop holds too.
  if (!m_lineStarted && sampleRate > 0 && channels > 0) {
    // The run's first unit: the line starts where this sound does.
    const double endFromArrivalMs = static_cast<double>(captureEndUs - m_micArrivalUs) / 1000.0;
    const double durationMs = static_cast<double>(block->size() / static_cast<size_t>(channels)) * 1000.0 / sampleRate;
    LineAtLocked(m_micArrivalTick + static_cast<uint32_t>(static_cast<int32_t>(std::floor(endFromArrivalMs - durationMs))));
  }
  const double endMs = MicrophoneLineMsLocked(captureEndUs);
  return PushSoundLocked(block, sampleRate, channels, endMs, kMicrophoneToleranceMs);
}

uint32_t MediaTimeline::PushFileSound(std::vector<int16_t>* block, int sampleRate, int channels, uint32_t fileMs) {
  std::lock_guard<std::mutex> lock(m_lock);
  MapFileLocked(fileMs);
  if (sampleRate > 0 && channels > 0) {
    const double durationMs =
        static_cast<double>(block->size() / static_cast<size_t>(channels)) * 1000.0 / sampleRate;
    PushSoundLocked(block, sampleRate, channels, static_cast<double>(m_fileBaseMs + fileMs) + durationMs, kToleranceMs,
                    true);
  }
  return static_cast<uint32_t>(m_fileBaseMs + fileMs);
}

int64_t MediaTimeline::LineAtLocked(uint32_t tick) {
  if (!m_lineStarted) {
    m_lineStarted = true;
    m_lineTick = tick;
    m_lineMs = m_lineStartMs;
    // The live clock's start, the reference for reading a run's stamps
    // against the rest of the log; both fields carry it.
    STRIVON_LOG(kLogDebug, "RtmpPublishManager::OnVideoData", "OnVideoData:%d,TimeEnd:%d\n", static_cast<int>(tick),
                static_cast<int>(tick));
  }
  // The line keeps its own 64-bit count from the newest tick it was asked
  // about, so it runs on past the 32-bit tick's halves and wraps; a tick is
  // placed by its wrap-safe difference from that newest one.
  const int32_t step = After(tick, m_lineTick);
  if (step <= 0) return m_lineMs + step;
  m_lineTick = tick;
  m_lineMs += step;
  return m_lineMs;
}

uint32_t MediaTimeline::StampAtLocked(uint32_t tick) {
  // Nothing is stamped before the line's start.
  return static_cast<uint32_t>(std::max(m_lineStartMs, LineAtLocked(tick)));
}

double MediaTimeline::UnwrapLocked(uint32_t stamp, double nearMs) const {
  return nearMs + After(stamp, StampOf(nearMs));
}

int64_t MediaTimeline::PushSoundLocked(std::vector<int16_t>* block, int sampleRate, int channels, double endMs,
                                       double toleranceMs, bool fromFile) {
  if (sampleRate <= 0 || channels <= 0 || m_queues.AudioFull()) return -1;
  size_t frames = block->size() / static_cast<size_t>(channels);
  if (frames == 0) return -1;
  double durationMs = static_cast<double>(frames) * 1000.0 / sampleRate;
  double startMs = endMs - durationMs;
  m_soundRate = sampleRate;
  m_soundChannels = channels;
  if (!m_haveSound) {
    m_haveSound = true;
    m_soundEndMs = m_soundTakenMs = std::max(static_cast<double>(m_lineStartMs), startMs);
  }
  const double gapMs = startMs - m_soundEndMs;
  if (gapMs > toleranceMs) {
    // A hole: silence up to where this block starts.
    PushSilenceLocked(startMs);
  } else if (gapMs < -toleranceMs) {
    if (fromFile) {
      // The file paused or fell behind and its time was filled: it moves on
      // to where the line stands, nothing of it lost.
      m_fileBaseMs += static_cast<int64_t>(std::llround(-gapMs));
    } else {
      // Sound for time already filled (a device that delivers what it held
      // back): that part is left out.
      const auto late = static_cast<size_t>(std::llround(-gapMs * sampleRate / 1000.0));
      if (late >= frames) return -1;
      block->erase(block->begin(), block->begin() + static_cast<long>(late * static_cast<size_t>(channels)));
      frames -= late;
      durationMs = static_cast<double>(frames) * 1000.0 / sampleRate;
    }
  }
  if (m_queues.AudioFull()) return -1;
  // On from where the sound ends, whatever the block's own stamp: the
  // encoder takes the samples as one stream.
  PublishCmd unit = PublishCmd::Unit(kCmdAudioUnit, block->data(),
                                     static_cast<int>(frames * static_cast<size_t>(channels) * 2),
                                     StampOf(m_soundEndMs + durationMs));
  if (!unit.data) return -1;
  m_soundEndMs += durationMs;
  const uint32_t stamp = unit.timestamp;
  m_queues.PushAudio(std::move(unit));
  m_lastRealSoundTick = Tick();
  m_changed.notify_all();
  return stamp;
}

void MediaTimeline::PushSilenceLocked(double untilMs) {
  const int rate = m_soundRate > 0 ? m_soundRate : m_shape.sampleRate;
  const int channels = m_soundChannels > 0 ? m_soundChannels : m_shape.channels;
  if (rate <= 0 || channels <= 0) return;
  while (m_soundEndMs + 0.5 < untilMs && !m_queues.AudioFull()) {
    const double blockMs = std::min(untilMs - m_soundEndMs, kSilenceBlockMs);
    const auto frames = std::max<long long>(1, std::llround(blockMs * rate / 1000.0));
    const std::vector<int16_t> silence(static_cast<size_t>(frames * channels), 0);
    const double durationMs = static_cast<double>(frames) * 1000.0 / rate;
    PublishCmd unit = PublishCmd::Unit(kCmdAudioUnit, silence.data(), static_cast<int>(silence.size() * 2),
                                       StampOf(m_soundEndMs + durationMs));
    if (!unit.data) return;
    m_soundEndMs += durationMs;
    m_filledSoundMs += static_cast<uint64_t>(std::llround(durationMs));
    m_queues.PushAudio(std::move(unit));
  }
}

uint32_t MediaTimeline::StampLivePicture(uint32_t capturedAt) {
  std::lock_guard<std::mutex> lock(m_lock);
  return StampAtLocked(capturedAt);
}

void MediaTimeline::MapFileLocked(uint32_t fileMs) {
  if (m_fileMapped) return;
  m_fileMapped = true;
  const int64_t now = LineAtLocked(Tick());
  m_fileBaseMs = now - fileMs;
  // Following on from a file whose sound still waits (or just went out):
  // from the end of that sound.
  if (m_fileFollowsOn && m_haveSound && std::abs(m_soundEndMs - static_cast<double>(now)) < kGraceMs)
    m_fileBaseMs = std::llround(m_soundEndMs) - fileMs;
  m_fileFollowsOn = false;
}

bool MediaTimeline::StampOfTick(uint32_t tick, uint32_t* stamp) const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_lineStarted) return false;
  *stamp = static_cast<uint32_t>(m_lineMs + After(tick, m_lineTick));
  return true;
}

uint32_t MediaTimeline::StampFilePicture(uint32_t fileMs) {
  std::lock_guard<std::mutex> lock(m_lock);
  MapFileLocked(fileMs);
  auto stamp = static_cast<uint32_t>(m_fileBaseMs + fileMs);
  // The file paused or fell behind and the last picture stood in for it:
  // it moves on from there.
  if (m_havePicture && After(m_lastPictureStamp, stamp) > static_cast<int32_t>(kToleranceMs)) {
    m_fileBaseMs += After(m_lastPictureStamp, stamp) + 1;
    stamp = m_lastPictureStamp + 1;
  }
  return stamp;
}

bool MediaTimeline::PacePicture(uint32_t now, int frameRate, bool alwaysTake, uint32_t* firstDue) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pacer.Take(now, frameRate, alwaysTake, firstDue);
}

bool MediaTimeline::PictureRefused() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_queues.VideoRefused(LivePictureLimitLocked());
}

size_t MediaTimeline::LivePictureLimitLocked() const {
  // Pictures wait for the sound of their time (a microphone's latency, the
  // filler's grace): the queue holds as long at every rate as its fixed
  // length does at 25 fps, so a higher rate loses no picture to it.
  const size_t rate = static_cast<size_t>(std::clamp(m_shape.frameRate, 1, kMaxFrameRate));
  return std::max(MediaQueues::kMaxVideoEntries, (rate * MediaQueues::kMaxVideoEntries + 24) / 25);
}

bool MediaTimeline::PushPicture(PublishCmd unit, size_t limit) {
  std::lock_guard<std::mutex> lock(m_lock);
  return PushPictureLocked(std::move(unit), limit, false);
}

bool MediaTimeline::PushPictureLocked(PublishCmd unit, size_t limit, bool filler) {
  if (!unit.data || unit.len <= 0) return false;
  if (!filler && m_havePicture &&
      After(unit.timestamp, m_lastPictureStamp) < static_cast<int32_t>((PeriodMs() + 1) / 2)) {
    // A picture for a slot that already has one, or less than half a period
    // after it: never two pictures that close. The filler's stand-in for a
    // picture that came later than the filler waits (a display that stalled
    // the grab) gives way to it while it still waits; otherwise the slot went
    // out as it was (a source that joins behind the last picture sent) and
    // this picture shows only in the repeats to come.
    m_lastPicture = unit.data;
    m_lastPictureBytes = unit.len;
    if (!m_lastWasFiller || !m_queues.ReplaceNewestVideo(std::move(unit.data), unit.len)) return false;
    m_lastRealPictureTick = Tick();
    m_joining = false;
    m_lastWasFiller = false;
    if (m_repeatedPictures > 0) --m_repeatedPictures;
    m_changed.notify_all();
    return true;
  }
  limit = std::max(limit, LivePictureLimitLocked());
  if (m_havePicture && After(unit.timestamp, m_lastPictureStamp) <= 0) unit.timestamp = m_lastPictureStamp + 1;
  // Every slot of the frame rate carries a picture: the slots before this
  // one that none came for (a display that stalled the grab, a camera or a
  // file late by a period or more, a source still starting, the filler's
  // grace) carry the last picture again. A gap short of a whole slot, with
  // a quarter period to spare, is a source's own jitter or slower rate, and
  // stays; where a new source joins the last picture sent, half a period
  // to spare, so the join is never wider than a period and a half.
  // The repeats share the last picture's buffer, so they may queue beyond
  // the limit, and the picture after them with them.
  if (!filler && m_havePicture && m_lastPicture) {
    const uint32_t period = PeriodMs();
    const int32_t spare = static_cast<int32_t>(m_joining ? (period + 1) / 2 : period * 3 / 4);
    const size_t before = m_queues.VideoSize();
    for (uint32_t next = RepeatStampLocked(); After(unit.timestamp, next) >= spare &&
                                              PushRepeatLocked(next, limit + kMaxFrameRate);
         next = RepeatStampLocked()) {
    }
    if (m_queues.VideoSize() > before) limit += m_queues.VideoSize() - before;
  }
  if (!filler) {
    m_lastPicture = unit.data;
    m_lastPictureBytes = unit.len;
  }
  const uint32_t stamp = unit.timestamp;
  if (!m_queues.PushVideo(std::move(unit), limit)) return false;
  m_havePicture = true;
  m_lastPictureStamp = stamp;
  m_lastWasFiller = filler;
  if (!filler) {
    m_lastRealPictureTick = Tick();
    m_joining = false;
    StartRepeatGridLocked(stamp, 1);
  }
  m_changed.notify_all();
  return true;
}

void MediaTimeline::StartRepeatGridLocked(uint32_t anchor, uint32_t slots) {
  m_repeatAnchor = anchor;
  m_repeatSlots = slots;
}

uint32_t MediaTimeline::RepeatStampLocked() const {
  if (m_gridSet && m_havePicture) {
    // The screen's own grid, so a repeat lands exactly where the puller's
    // next picture would: the first slot half a period past the newest. The
    // grid runs back before its first pull too: the last picture of the
    // source before (sent a while ago, its successors dropped at the
    // switch) is joined on it.
    const int64_t last = static_cast<int64_t>(std::llround(UnwrapLocked(m_lastPictureStamp, static_cast<double>(m_lineMs))));
    const int64_t rate = m_gridRate;
    const auto slotMs = [&](int64_t n) { return m_gridOriginMs + n * 1000 / rate; };
    const int64_t sinceOrigin = last - m_gridOriginMs;
    int64_t n = sinceOrigin >= 0 ? sinceOrigin * rate / 1000 : -((-sinceOrigin * rate + 999) / 1000) - 1;
    while (2 * rate * (slotMs(n) - last) < 1000) ++n;
    return static_cast<uint32_t>(slotMs(n));
  }
  // Counted from the anchor on the exact grid, so rates that do not divide
  // a second keep their average over a long stretch of repeats.
  const int rate = std::clamp(m_shape.frameRate, 1, kMaxFrameRate);
  return m_repeatAnchor + static_cast<uint32_t>(uint64_t{m_repeatSlots} * 1000 / static_cast<uint64_t>(rate));
}

bool MediaTimeline::PushRepeatLocked(uint32_t stamp, size_t limit) {
  PublishCmd repeat;
  repeat.type = kCmdVideoUnit;
  repeat.data = m_lastPicture;
  repeat.len = m_lastPictureBytes;
  repeat.timestamp = stamp;
  if (!PushPictureLocked(std::move(repeat), limit, true)) return false;
  ++m_repeatSlots;
  ++m_repeatedPictures;
  m_filledPictureMs += PeriodMs();
  return true;
}

uint32_t MediaTimeline::PeriodMs() const {
  return static_cast<uint32_t>(std::lround(1000.0 / std::clamp(m_shape.frameRate, 1, kMaxFrameRate)));
}

uint32_t MediaTimeline::PictureGraceMs() const {
  const uint32_t period = PeriodMs();
  return std::max(kGraceMs, period + std::min(period, kMostPictureLatenessMs));
}

void MediaTimeline::FillLocked(uint32_t tick) {
  if (!m_lineStarted) return;
  const int64_t line = LineAtLocked(tick);
  if (line < m_lineStartMs + kGraceMs) return;
  const int64_t untilMs = line - kGraceMs;

  // A kind missing longer than its grace is held just past it, so the test
  // stays true however long the kind stays away (the tick's difference
  // would turn negative after 2^31 ms), and from a run's start on.
  const auto missing = [&](bool have, uint32_t* lastReal, uint32_t grace) {
    if (have && After(tick, *lastReal) <= static_cast<int32_t>(grace)) return false;
    *lastReal = tick - grace - 1;
    return true;
  };
  if (missing(m_haveSound, &m_lastRealSoundTick, kGraceMs)) {
    if (!m_haveSound) {
      // No sound on the line yet: silence from where the pictures went out
      // (the line's start, at first).
      m_haveSound = true;
      m_soundEndMs = m_soundTakenMs = m_pictureTaken ? UnwrapLocked(m_pictureTakenStamp, static_cast<double>(line))
                                                     : static_cast<double>(m_lineStartMs);
    }
    if (m_soundEndMs < static_cast<double>(untilMs)) PushSilenceLocked(static_cast<double>(untilMs));
  }

  const uint32_t pictureGrace = PictureGraceMs();
  if (line < m_lineStartMs + pictureGrace) return;
  if (missing(m_havePicture, &m_lastRealPictureTick, pictureGrace)) {
    const uint32_t period = PeriodMs();
    // The slots the filler takes lie a period or more behind (at most
    // kMostPictureLatenessMs), before any a late picture may still take.
    const auto until = static_cast<uint32_t>(line - pictureGrace);
    if (!m_lastPicture) {
      // Nothing to repeat yet: black.
      const int bytes = m_shape.pictureBytes;
      if (bytes <= 0) return;
      m_lastPicture.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)](), std::default_delete<uint8_t[]>());
      if (!m_lastPicture) return;
      m_lastPictureBytes = bytes;
    }
    if (!m_havePicture) StartRepeatGridLocked(StampOf(m_soundTakenMs), 0);
    // One past the grace's end, so sound up to it never waits for a picture.
    for (uint32_t stamp = RepeatStampLocked();
         After(stamp, until) < static_cast<int32_t>(period) && PushRepeatLocked(stamp, MediaQueues::kMaxVideoEntries);
         stamp = RepeatStampLocked()) {
    }
  }
}

uint32_t MediaTimeline::AgeMs(uint32_t stamp) const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_lineStarted) return 0;
  const int64_t line = m_lineMs + After(Tick(), m_lineTick);
  const int32_t age = After(static_cast<uint32_t>(line), stamp);
  return age > 0 ? static_cast<uint32_t>(age) : 0;
}

bool MediaTimeline::Next(PublishCmd* out, uint32_t maxWaitMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  const uint32_t start = Tick();
  for (;;) {
    const uint32_t now = Tick();
    FillLocked(now);
    if (m_queues.TakeNext(out)) {
      if (out->type == kCmdAudioUnit) {
        m_soundTakenMs = UnwrapLocked(out->timestamp, m_soundEndMs);
      } else {
        m_pictureTakenStamp = out->timestamp;
        m_pictureTaken = true;
      }
      return true;
    }
    if (m_woken) {
      m_woken = false;
      return false;
    }
    const uint32_t waited = now - start;
    if (waited >= maxWaitMs) return false;
    m_changed.wait_for(lock, std::chrono::milliseconds(std::min(maxWaitMs - waited, kFillPollMs)));
  }
}

void MediaTimeline::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_woken = true;
  }
  m_changed.notify_all();
}

uint64_t MediaTimeline::FilledSoundMs() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_filledSoundMs;
}

uint64_t MediaTimeline::FilledPictureMs() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_filledPictureMs;
}

uint32_t MediaTimeline::FillerPictureGraceMs() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return PictureGraceMs();
}

uint64_t MediaTimeline::RepeatedPictures() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_repeatedPictures;
}
