// The buffers the pictures travel in from a source (screen puller, camera,
// file, compositor) through the time line's queue to the send thread.
//
// A picture is large (2.7 MB at 1280x720) and made on one thread, freed on
// another, 25 times a second. From malloc, glibc serves blocks that size
// from the making thread's arena once its dynamic mmap threshold has risen
// past them (it does at the first free of one); a burst of queued pictures
// (an encoder held up for a moment) then grows the arena by a picture at a
// time, and the small blocks that land in the holes the burst leaves split
// them below a picture's size, so the next burst grows the arena again: the
// process's memory rises in picture-sized steps over hours. So the pictures
// bypass malloc: each buffer is a mapping of its own, reused while the
// pictures flow. One beyond the few kept spare goes back to the system when
// its last holder lets go, and spares that no picture of a whole trim
// interval needed go back too: what a burst took is given back, and the
// memory held settles at what the steady flow needs, whatever came before.
//
// Thread-safe; a buffer may outlive the pool that made it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class PictureBufferPool {
 public:
  // The steady flow has two or three pictures on their way (the one being
  // made, the one queued or being converted, the last one, which the time
  // line keeps for repeats); a few spares cover its jitter without a new
  // mapping.
  static constexpr size_t kMaxSpare = 4;
  static constexpr uint32_t kTrimIntervalMs = 10000;

  // clock: milliseconds, wrapping (platform::TickCount by default).
  explicit PictureBufferPool(std::function<uint32_t()> clock = nullptr);
  ~PictureBufferPool();
  PictureBufferPool(const PictureBufferPool&) = delete;
  PictureBufferPool& operator=(const PictureBufferPool&) = delete;

  // A buffer of bytes; null when bytes is 0 or no memory can be had. Its
  // contents are an earlier picture's or zeros: a caller that leaves parts
  // unwritten clears it first. Spares of another size are dropped, so a
  // change of output size keeps none of the old size.
  std::shared_ptr<uint8_t[]> Take(size_t bytes);

  // Buffers mapped now: handed out and still held, plus spares.
  size_t Mapped() const;
  size_t Spare() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};
