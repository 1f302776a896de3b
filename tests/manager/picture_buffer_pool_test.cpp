// The picture buffers' pool: a burst of pictures held at once gives its
// buffers back, at once beyond the few spares and the spares within two trim
// intervals of steady flow, so the memory held afterwards is what the flow
// needs, as if there had been no burst; a new output size keeps none of the
// old; a picture still held when the manager goes is freed safely.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "strivon/PictureBufferPool.h"

namespace {

constexpr size_t kPicture = 1280 * 720 * 3;

// Pictures at 25 a second for ms, each made while the last one is still
// held (the time line keeps it for repeats); returns the buffers used.
std::set<uint8_t*> Flow(PictureBufferPool* pool, uint32_t* now, uint32_t ms) {
  std::set<uint8_t*> used;
  std::shared_ptr<uint8_t[]> last;
  for (uint32_t t = 0; t < ms; t += 40) {
    *now += 40;
    std::shared_ptr<uint8_t[]> next = pool->Take(kPicture);
    if (!next) break;
    next[kPicture - 1] = static_cast<uint8_t>(t);
    used.insert(next.get());
    last = std::move(next);
  }
  return used;
}

TEST(PictureBufferPool, AfterABurstTheFlowHoldsWhatItHeldBefore) {
  uint32_t now = 0xFFFFF000u;  // across the clock's wrap
  PictureBufferPool pool([&] { return now; });
  EXPECT_EQ(Flow(&pool, &now, 3000).size(), 2u);
  const size_t steady = pool.Mapped();

  // A stalled encoder: the queue, the last picture and the ones in hand.
  std::vector<std::shared_ptr<uint8_t[]>> burst;
  for (int i = 0; i < 12; ++i) {
    burst.push_back(pool.Take(kPicture));
    ASSERT_TRUE(burst.back());
    std::memset(burst.back().get(), i, kPicture);
  }
  EXPECT_EQ(pool.Mapped(), 12u);
  burst.clear();
  EXPECT_EQ(pool.Spare(), PictureBufferPool::kMaxSpare);
  EXPECT_EQ(pool.Mapped(), PictureBufferPool::kMaxSpare);

  EXPECT_LE(Flow(&pool, &now, 2 * PictureBufferPool::kTrimIntervalMs + 1000).size(), 2u);
  EXPECT_EQ(pool.Mapped(), steady);
}

TEST(PictureBufferPool, AnotherSizeKeepsNoneOfTheOld) {
  PictureBufferPool pool;
  std::shared_ptr<uint8_t[]> heldOld = pool.Take(kPicture);
  pool.Take(kPicture).reset();
  ASSERT_EQ(pool.Spare(), 1u);

  std::shared_ptr<uint8_t[]> small = pool.Take(640 * 360 * 3);
  ASSERT_TRUE(small);
  EXPECT_EQ(pool.Spare(), 0u);
  heldOld.reset();  // of the old size: not kept
  EXPECT_EQ(pool.Spare(), 0u);
  EXPECT_EQ(pool.Mapped(), 1u);
  EXPECT_FALSE(pool.Take(0));
}

TEST(PictureBufferPool, PictureOutlivesThePool) {
  std::shared_ptr<uint8_t[]> picture;
  {
    PictureBufferPool pool;
    pool.Take(kPicture).reset();  // a spare, unmapped once the last picture goes
    picture = pool.Take(kPicture);
    ASSERT_TRUE(picture);
  }
  std::memset(picture.get(), 0x5a, kPicture);
  EXPECT_EQ(picture[kPicture - 1], 0x5a);
  picture.reset();
}

}  // namespace
