#include "strivon/PictureBufferPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "platform/base/tick.h"

struct PictureBufferPool::State {
  std::function<uint32_t()> clock;
  std::mutex lock;
  size_t size = 0;              // the bytes of every spare
  std::vector<uint8_t*> spare;  // the most recently given back last
  size_t mapped = 0;
  // The fewest spares since the last trim: that many at the front of spare
  // were not needed in the whole interval.
  size_t lowWater = 0;
  uint32_t trimmedAt = 0;

  ~State() {
    for (uint8_t* buffer : spare) munmap(buffer, size);
  }

  // Moves the spares no picture needed since the last trim into out, once
  // an interval has passed.
  void TrimLocked(std::vector<uint8_t*>* out) {
    const uint32_t now = clock();
    if (now - trimmedAt < kTrimIntervalMs) return;
    const size_t unused = std::min(lowWater, spare.size());
    out->insert(out->end(), spare.begin(), spare.begin() + static_cast<std::ptrdiff_t>(unused));
    spare.erase(spare.begin(), spare.begin() + static_cast<std::ptrdiff_t>(unused));
    mapped -= unused;
    lowWater = spare.size();
    trimmedAt = now;
  }

  // A buffer whose holders all let go: kept when it is of the current size
  // and there is room among the spares, else unmapped.
  void Give(uint8_t* buffer, size_t bytes) {
    std::vector<uint8_t*> trimmed;
    bool kept = false;
    size_t trimmedSize = 0;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (bytes == size && spare.size() < kMaxSpare) {
        try {
          spare.reserve(kMaxSpare);
          spare.push_back(buffer);
          kept = true;
        } catch (const std::bad_alloc&) {
        }
      }
      if (!kept) --mapped;
      try {
        TrimLocked(&trimmed);
      } catch (const std::bad_alloc&) {
      }
      trimmedSize = size;
    }
    if (!kept) munmap(buffer, bytes);
    for (uint8_t* old : trimmed) munmap(old, trimmedSize);
  }
};

PictureBufferPool::PictureBufferPool(std::function<uint32_t()> clock) : m_state(std::make_shared<State>()) {
  m_state->clock = clock ? std::move(clock) : platform::TickCount;
  m_state->trimmedAt = m_state->clock();
}

PictureBufferPool::~PictureBufferPool() = default;

std::shared_ptr<uint8_t[]> PictureBufferPool::Take(size_t bytes) {
  if (bytes == 0) return nullptr;
  uint8_t* buffer = nullptr;
  std::vector<uint8_t*> dropped;
  size_t droppedSize = 0;
  try {
    std::lock_guard<std::mutex> hold(m_state->lock);
    droppedSize = m_state->size;
    if (bytes != m_state->size) {
      dropped.swap(m_state->spare);
      m_state->mapped -= dropped.size();
      m_state->size = bytes;
      m_state->lowWater = 0;
    }
    if (!m_state->spare.empty()) {
      buffer = m_state->spare.back();  // the most recently used: likely still in cache
      m_state->spare.pop_back();
    }
    m_state->lowWater = std::min(m_state->lowWater, m_state->spare.size());
    if (bytes == droppedSize) m_state->TrimLocked(&dropped);
  } catch (const std::bad_alloc&) {
  }
  for (uint8_t* old : dropped) munmap(old, droppedSize);
  if (!buffer) {
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    buffer = static_cast<uint8_t*>(mapping);
    std::lock_guard<std::mutex> hold(m_state->lock);
    ++m_state->mapped;
  }
  std::shared_ptr<State> state = m_state;
  try {
    return std::shared_ptr<uint8_t[]>(buffer, [state, bytes](uint8_t* held) { state->Give(held, bytes); });
  } catch (const std::bad_alloc&) {
    // shared_ptr has already run the deleter, which gave the buffer back.
    return nullptr;
  }
}

size_t PictureBufferPool::Mapped() const {
  std::lock_guard<std::mutex> hold(m_state->lock);
  return m_state->mapped;
}

size_t PictureBufferPool::Spare() const {
  std::lock_guard<std::mutex> hold(m_state->lock);
  return m_state->spare.size();
}
