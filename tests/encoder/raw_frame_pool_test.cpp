// The picture pool between SendRawVideo and the encoder thread.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "encodemediathensendthroughrtmp/RawFramePool.h"

namespace {

TEST(RawFramePool, LendsEightAndTheLastReturnedFirst) {
  RawFramePool pool;
  std::vector<RawFrame*> taken;
  for (int i = 0; i < RawFramePool::kCapacity; ++i) {
    RawFrame* frame = pool.Acquire(101);
    ASSERT_NE(frame, nullptr) << i;
    EXPECT_GE(frame->bytes.size(), 104u) << "rounded up to a multiple of 4";
    taken.push_back(frame);
  }
  EXPECT_EQ(pool.Acquire(101), nullptr);
  EXPECT_EQ(pool.FreeCount(), 0);

  pool.Return(taken[2]);
  pool.Return(taken[5]);
  EXPECT_EQ(pool.Acquire(101), taken[5]) << "the buffer returned last is the one still in cache";
  RawFrame* grown = pool.Acquire(5000);
  ASSERT_EQ(grown, taken[2]);
  ASSERT_GE(grown->bytes.size(), 5000u);
  std::memset(grown->bytes.data(), 7, 5000);  // all of it is writable
  EXPECT_EQ(grown->bytes[4999], 7);
  EXPECT_EQ(pool.Acquire(101), nullptr);
}

// Pages of the buffer that are resident, counted over its whole pages.
size_t ResidentPages(const RawFrame& frame) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(frame.bytes.data()) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(frame.bytes.data()) + frame.bytes.size()) & ~(page - 1);
  std::vector<unsigned char> state((end - begin) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, state.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (unsigned char s : state) resident += s & 1;
  return resident;
}

// A stalled encoder made the pool lend all eight; once pictures flow one at
// a time again, the buffers the flow no longer reaches give their pages back
// within two trim intervals, and stay usable.
TEST(RawFramePool, BuffersAStallReachedGiveTheirPagesBack) {
  uint32_t now = 0xFFFFF000u;  // across the clock's wrap
  RawFramePool pool([&] { return now; });
  constexpr size_t kI420 = 1280 * 720 * 3 / 2;
  std::vector<RawFrame*> stall;
  for (int i = 0; i < RawFramePool::kCapacity; ++i) {
    stall.push_back(pool.Acquire(kI420));
    ASSERT_NE(stall.back(), nullptr);
    std::memset(stall.back()->bytes.data(), 1, kI420);
  }
  for (RawFrame* frame : stall) pool.Return(frame);
  EXPECT_GT(ResidentPages(*stall.front()), 0u);

  RawFrame* flowing = nullptr;
  for (int step = 0; step < 2 * 25 * 10 + 2; ++step) {  // 25 pictures a second, 20 s
    now += 40;
    flowing = pool.Acquire(kI420);
    ASSERT_NE(flowing, nullptr);
    std::memset(flowing->bytes.data(), 2, kI420);
    pool.Return(flowing);
  }
  EXPECT_EQ(pool.ReleasedCount(), static_cast<uint64_t>(RawFramePool::kCapacity - 1));
  for (RawFrame* frame : stall) {
    if (frame == flowing) continue;
    EXPECT_TRUE(frame->pagesReleased);
    EXPECT_EQ(ResidentPages(*frame), 0u);
  }
  EXPECT_FALSE(flowing->pagesReleased);

  // The next stall finds them writable again.
  std::vector<RawFrame*> again;
  for (int i = 0; i < RawFramePool::kCapacity; ++i) {
    again.push_back(pool.Acquire(kI420));
    ASSERT_NE(again.back(), nullptr);
    std::memset(again.back()->bytes.data(), 3, kI420);
    EXPECT_EQ(again.back()->bytes[kI420 - 1], 3);
  }
}

}  // namespace
