/*
 * Runs sound through an outside noise-suppression library, reached through OutsideFactories, in
 * whole 30 ms frames. Process gathers incoming samples in m_waiting, hands back only whole frames
 * run in place through hushgainPro, and reports how many sample frames stay held back.
 * RememberLocked keeps the newest frame that went out. Each successful init sets m_primePending,
 * so the next batch first replays that frame to refill the library's delay line. Every public
 * method takes m_lock.
 */
#include "strivon/NoiseSuppressor.h"

#include <algorithm>

NoiseSuppressor::~NoiseSuppressor() {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto& outside = OutsideFactories();
  if (m_handle && outside.hushgainDestroy) outside.hushgainDestroy(m_handle);
}

void NoiseSuppressor::StartRun(int sampleRate, int channels) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_sampleRate = sampleRate;
  m_channels = channels;
  m_waiting.clear();
  m_lastFrame.clear();
  // The library still holds the end of the last run in its delay line.
  if (m_handle) InitLocked();
}

void NoiseSuppressor::DropWaiting() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_waiting.clear();
  m_lastFrame.clear();
}

bool NoiseSuppressor::EnsureHandleLocked(int tries) {
  const auto& outside = OutsideFactories();
  for (int i = 0; i < tries && !m_handle; ++i) {
    if (outside.createHushgain) m_handle = outside.createHushgain();
  }
  return m_handle != 0;
}

int NoiseSuppressor::InitLocked() {
  const auto& outside = OutsideFactories();
  int result = -1;
  if (m_handle && outside.hushgainInit)
    result = outside.hushgainInit(m_handle, m_sampleRate, 16, m_level, m_mode, m_agcLevel, m_channels);
  // A failed init, or one that could not be called, turns suppression off, so Process passes sound
  // through as it is.
  if (result != 0) m_enabled = false;
  m_primePending = result == 0;
  return result;
}

int NoiseSuppressor::Enable(bool on) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_enabled = on;
  if (!on) return 0;
  // Two tries at creating the handle; without one, InitLocked returns -1 and suppression stays
  // off.
  EnsureHandleLocked(2);
  return InitLocked();
}

int NoiseSuppressor::SetSuppression(int level, int mode) {
  std::lock_guard<std::mutex> lock(m_lock);
  EnsureHandleLocked(1);
  m_level = level;
  m_mode = mode;
  return InitLocked();
}

int NoiseSuppressor::SetAgcLevel(int level) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_agcLevel = level;
  EnsureHandleLocked(1);
  return InitLocked();
}

bool NoiseSuppressor::enabled() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_enabled;
}

size_t NoiseSuppressor::FrameSamplesLocked() const {
  // 30 ms of whole sample frames: 5292 bytes for 44100 Hz stereo.
  return static_cast<size_t>(std::max(0, m_sampleRate * 3 / 100 * m_channels));
}

int NoiseSuppressor::FrameBytes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // Each sample is an int16_t, two bytes.
  return static_cast<int>(FrameSamplesLocked() * 2);
}

void NoiseSuppressor::RememberLocked(const int16_t* samples, size_t count) {
  const size_t frame = FrameSamplesLocked();
  // m_lastFrame never holds more than one frame: a long block replaces it with its tail, and a
  // short one is appended and the front trimmed.
  if (count >= frame) {
    m_lastFrame.assign(samples + (count - frame), samples + count);
    return;
  }
  m_lastFrame.insert(m_lastFrame.end(), samples, samples + count);
  if (m_lastFrame.size() > frame)
    m_lastFrame.erase(m_lastFrame.begin(), m_lastFrame.end() - static_cast<std::ptrdiff_t>(frame));
}

void NoiseSuppressor::PrimeLocked() {
  m_primePending = false;
  const auto& outside = OutsideFactories();
  // The flag is cleared even when priming cannot run, so a missing frame skips priming rather than
  // retrying it on every batch.
  if (!m_handle || !outside.hushgainPro || m_lastFrame.size() != FrameSamplesLocked()) return;
  // What comes back is sound that already went out: dropped.
  std::vector<int16_t> scratch(m_lastFrame);
  outside.hushgainPro(m_handle, scratch.data(), static_cast<int>(scratch.size() * 2));
}

size_t NoiseSuppressor::Process(std::vector<int16_t>* block) {
  std::lock_guard<std::mutex> lock(m_lock);
  const size_t channels = static_cast<size_t>(std::max(1, m_channels));
  if (!m_enabled) {
    // What waited when suppression went off goes out first, as it is.
    if (!m_waiting.empty()) {
      block->insert(block->begin(), m_waiting.begin(), m_waiting.end());
      m_waiting.clear();
    }
    // Remembered even while off, so turning suppression on again can prime from sound that really
    // went out.
    RememberLocked(block->data(), block->size());
    return 0;
  }
  const size_t frame = FrameSamplesLocked();
  // A zero rate or channel count gives no frame, so the block passes unchanged.
  if (frame == 0) return 0;
  m_waiting.insert(m_waiting.end(), block->begin(), block->end());
  // For example, with a 2646-sample frame and 3000 samples waiting, whole is 2646 and 354 samples
  // stay, reported as 177 sample frames in stereo.
  const size_t whole = m_waiting.size() / frame * frame;
  block->assign(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(whole));
  m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(whole));
  // No whole frame yet: the block is left empty and all its sound waits.
  if (whole == 0) return m_waiting.size() / channels;
  // Priming runs before this batch is remembered, so the library is fed the frame that preceded
  // it.
  if (m_primePending) PrimeLocked();
  RememberLocked(block->data(), block->size());
  const auto& outside = OutsideFactories();
  if (m_handle && outside.hushgainPro) {
    for (size_t at = 0; at < whole; at += frame)
      outside.hushgainPro(m_handle, block->data() + at, static_cast<int>(frame * 2));
  }
  return m_waiting.size() / channels;
}
