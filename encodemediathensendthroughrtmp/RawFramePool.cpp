#include "encodemediathensendthroughrtmp/RawFramePool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "platform/base/tick.h"

namespace {

// Drops the whole pages inside a buffer still allocated: they read as zeros
// and become resident again when written.
void ReleasePages(uint8_t* bytes, size_t size) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace

RawFramePool::RawFramePool(std::function<uint32_t()> clock)
    : m_clock(clock ? std::move(clock) : platform::TickCount), m_trimmedAt(m_clock()) {}

RawFrame* RawFramePool::Acquire(size_t bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  const size_t rounded = (bytes + 3) & ~static_cast<size_t>(3);
  try {
    if (m_frames.empty()) {
      m_frames.reserve(kCapacity);
      for (int i = 0; i < kCapacity; ++i) {
        auto frame = std::make_unique<RawFrame>();
        frame->bytes.resize(rounded);
        m_frames.push_back(std::move(frame));
        m_free.push_back(m_frames.back().get());
      }
    }
    if (m_free.empty()) return nullptr;
    // The buffer returned last is the one still in cache: while the encoder
    // keeps up, one buffer carries every picture from the conversion to
    // x264's read of it. Cycling through all eight made each of those passes
    // go out to memory.
    RawFrame* frame = m_free.back();
    if (frame->bytes.size() < rounded) frame->bytes.resize(rounded);
    m_free.pop_back();
    frame->pagesReleased = false;
    m_lowWater = std::min(m_lowWater, m_free.size());
    TrimLocked();
    return frame;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void RawFramePool::Return(RawFrame* frame) {
  if (!frame) return;
  std::lock_guard<std::mutex> lock(m_lock);
  frame->inUse = false;
  m_free.push_back(frame);
  TrimLocked();
}

void RawFramePool::TrimLocked() {
  const uint32_t now = m_clock();
  if (now - m_trimmedAt < kTrimIntervalMs) return;
  const size_t unused = std::min(m_lowWater, m_free.size());
  for (size_t i = 0; i < unused; ++i) {
    RawFrame* frame = m_free[i];
    if (frame->pagesReleased) continue;
    ReleasePages(frame->bytes.data(), frame->bytes.size());
    frame->pagesReleased = true;
    ++m_released;
  }
  m_lowWater = m_free.size();
  m_trimmedAt = now;
}

uint64_t RawFramePool::ReleasedCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_released;
}

int RawFramePool::FreeCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_frames.empty() ? kCapacity : static_cast<int>(m_free.size());
}

void RawFramePool::FreeAll() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_free.clear();
  m_frames.clear();
}
