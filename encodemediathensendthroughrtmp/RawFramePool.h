// The eight reusable picture buffers between SendRawVideo (manager's send
// thread) and the encoder thread: I420 converted on arrival, or RGB24 when
// the picture size was not known yet. At most eight frames are queued or being
// encoded at once; steady-state video allocates nothing. The pool owns every
// buffer; the video queue only borrows them.
//
// A buffer's pages become resident when first written, and the steady flow
// writes only the one or two buffers on top of the free list; a stalled
// encoder makes the pool lend more, and each buffer a longer stall reached
// for the first time would stay resident for the rest of the process. So the
// pages of free buffers that no picture of a whole trim interval needed are
// given back to the system (the buffers stay allocated and writable).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "encodemediathensendthroughrtmp/UninitializedBytes.h"

struct RawFrame {
  bool inUse = false;
  uint32_t length = 0;     // bytes of picture in `bytes`
  uint32_t timestamp = 0;  // capture time in ms
  uint32_t queuedAt = 0;   // tick at which it was queued for the encoder
  // Nonzero when `bytes` already holds the picture as I420 of this size;
  // zero when it holds the caller's RGB24 as it came.
  int i420Width = 0;
  int i420Height = 0;
  UninitializedBytes bytes;  // only the first `length` bytes are meaningful
  bool pagesReleased = false;  // the pool gave its pages back while it was free
};

class RawFramePool {
 public:
  static constexpr int kCapacity = 8;
  static constexpr uint32_t kTrimIntervalMs = 10000;

  // clock: milliseconds, wrapping (platform::TickCount by default).
  explicit RawFramePool(std::function<uint32_t()> clock = nullptr);
  RawFramePool(const RawFramePool&) = delete;
  RawFramePool& operator=(const RawFramePool&) = delete;

  // The most recently returned free buffer, grown to at least `bytes`; null
  // when all are taken or memory ran out.
  RawFrame* Acquire(size_t bytes);
  // Hands a buffer from Acquire back (to the end of the free list).
  void Return(RawFrame* frame);
  int FreeCount() const;
  void FreeAll();
  // How often a free buffer's pages were given back since the pool was made.
  uint64_t ReleasedCount() const;

 private:
  // Gives back the pages of the free buffers at the front of the list that
  // stayed there since the last trim, once an interval has passed.
  void TrimLocked();

  mutable std::mutex m_lock;
  std::function<uint32_t()> m_clock;
  std::vector<std::unique_ptr<RawFrame>> m_frames;
  std::deque<RawFrame*> m_free;  // the most recently returned last
  size_t m_lowWater = 0;         // the fewest free buffers since the last trim
  uint32_t m_trimmedAt = 0;
  uint64_t m_released = 0;
};
