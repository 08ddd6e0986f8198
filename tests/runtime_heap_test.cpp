// ctest-labels: guest
// The bump heap on the real guest code: block layout in the arena, exact
// exhaustion without 32-bit wrap-around, calloc's product check and
// clearing, realloc's copy length, and that nothing is ever reused.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "harness/guest.h"

namespace {

using vyros::test::Guest;

constexpr uint32_t kArena = 0x100000;
constexpr uint32_t kNoMemory = 12;
// Stands in for an errno left over from earlier: a success must keep it.
constexpr uint32_t kStaleErrno = 99;

// A fresh process with errno preset, so every check sees whether the heap
// touched it.
struct Heap {
  Guest g{"runtime_test_image"};
  uint32_t heap = g.sym("g_heap");

  Heap() { g.set_u32(g.sym("errno"), kStaleErrno); }

  uint32_t used() const { return g.u32_at("g_heap_used"); }
  uint32_t err() const { return g.u32_at("errno"); }
  uint32_t size_word(uint32_t block) const { return g.u32(block - 4); }
  uint32_t malloc(uint32_t n) { return g.call("malloc", {n}); }
  // Writes bytes into the guest, e.g. into a block or the untouched arena.
  void fill(uint32_t addr, uint32_t n, uint8_t value) {
    g.mem().write_bytes(addr, std::vector<uint8_t>(n, value));
  }
  bool all_zero(uint32_t addr, uint32_t n) const {
    for (uint8_t b : g.read(addr, n))
      if (b != 0) return false;
    return true;
  }
};

TEST(Heap, ArenaIsOneMebibyteOnAnEightByteBoundary) {
  Heap h;
  EXPECT_EQ(h.heap % 8, 0u);
  EXPECT_EQ(h.used(), 0u);
  uint32_t symbol_size = 0;
  for (const auto& s : h.g.kernel().image().symbols)
    if (s.name == "g_heap") symbol_size = s.size;
  EXPECT_EQ(symbol_size, kArena);
  EXPECT_TRUE(h.all_zero(h.heap, kArena));
}

TEST(Heap, BlocksAreLaidEndToEndWithTheRequestedSizeWord) {
  struct Case {
    uint32_t request, size_word, arena_bytes;
  };
  // clang-format off
  const Case cases[] = {
      {0, 1, 8},  {1, 1, 8},   {4, 4, 8},     {5, 5, 16},  {12, 12, 16},
      {13, 13, 24}, {0, 1, 8}, {100, 100, 104}, {3, 3, 8},
  };
  // clang-format on
  Heap h;
  std::vector<uint32_t> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    uint32_t before = h.used();
    uint32_t p = h.malloc(c.request);
    EXPECT_EQ(p, h.heap + before + 4);
    EXPECT_EQ(p % 8, 4u);
    EXPECT_EQ(h.size_word(p), c.size_word);
    EXPECT_EQ(h.used(), before + c.arena_bytes);
    for (uint32_t q : seen) EXPECT_NE(p, q);
    seen.push_back(p);
  }
  EXPECT_EQ(h.err(), kStaleErrno);
}

TEST(Heap, ExactFillSucceedsAndTheNextRequestFails) {
  Heap h;
  uint32_t p = h.malloc(kArena - 4);
  ASSERT_EQ(p, h.heap + 4);
  EXPECT_EQ(h.size_word(p), kArena - 4);
  EXPECT_EQ(h.used(), kArena);
  EXPECT_EQ(h.err(), kStaleErrno);

  EXPECT_EQ(h.malloc(0), 0u);
  EXPECT_EQ(h.err(), kNoMemory);
  EXPECT_EQ(h.used(), kArena);
}

TEST(Heap, ExactFillOfWhatRemainsAfterEarlierBlocks) {
  Heap h;
  h.malloc(100);  // 104 bytes
  uint32_t remaining = kArena - h.used();
  EXPECT_EQ(h.malloc(remaining - 3), 0u) << "one byte too many";
  EXPECT_EQ(h.err(), kNoMemory);
  h.g.set_u32(h.g.sym("errno"), kStaleErrno);
  EXPECT_NE(h.malloc(remaining - 4), 0u);
  EXPECT_EQ(h.used(), kArena);
  EXPECT_EQ(h.err(), kStaleErrno);
}

// Sizes whose block size wraps around 32 bits when worked out naively.
TEST(Heap, OversizedRequestsFailWithoutMovingTheArena) {
  const uint32_t sizes[] = {kArena - 3, kArena,     0x7FFFFFFF, 0xFFFFFFF0,
                            0xFFFFFFF9, 0xFFFFFFFC, 0xFFFFFFFF};
  for (uint32_t size : sizes) {
    SCOPED_TRACE(size);
    Heap h;
    h.malloc(20);
    uint32_t before = h.used();
    EXPECT_EQ(h.malloc(size), 0u);
    EXPECT_EQ(h.err(), kNoMemory);
    EXPECT_EQ(h.used(), before);
  }
}

TEST(Heap, CallocRefusesProductsThatDoNotFit) {
  struct Case {
    uint32_t count, size;
  };
  const Case cases[] = {
      {65536, 65536},                       // needs 33 bits
      {0x10001, 0x10000},                   // 33 bits; the low 32 alone would look small
      {0xFFFFFFFF, 2},    {2, 0x80000000},  // low 32 bits are 0
      {0x10000, 0x8000},                    // fits in 32 bits but not in the arena
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
    Heap h;
    EXPECT_EQ(h.g.call("calloc", {c.count, c.size}), 0u);
    EXPECT_EQ(h.err(), kNoMemory);
    EXPECT_EQ(h.used(), 0u);
  }
}

TEST(Heap, CallocOfZeroGivesAOneByteBlock) {
  const uint32_t args[][2] = {{0, 5}, {5, 0}, {0, 0}, {0, 0xFFFFFFFF}};
  for (auto& a : args) {
    SCOPED_TRACE(testing::Message() << a[0] << " x " << a[1]);
    Heap h;
    uint32_t p = h.g.call("calloc", {a[0], a[1]});
    ASSERT_NE(p, 0u);
    EXPECT_EQ(h.size_word(p), 1u);
    EXPECT_EQ(h.g.read(p, 1)[0], 0);
    EXPECT_EQ(h.used(), 8u);
    EXPECT_EQ(h.err(), kStaleErrno);
  }
}

// The arena above the bump pointer is soiled first, so only a real clear
// leaves zeros behind.
TEST(Heap, CallocClearsEveryByteOfTheProduct) {
  Heap h;
  h.fill(h.heap, 4096, 0xA5);
  uint32_t p = h.g.call("calloc", {7, 37});
  ASSERT_EQ(p, h.heap + 4);
  EXPECT_EQ(h.size_word(p), 7u * 37);
  EXPECT_TRUE(h.all_zero(p, 7 * 37));
  EXPECT_EQ(h.used(), 264u);  // 259 bytes and the size word, rounded up to 8
}

TEST(Heap, CallocFillingTheArenaExactly) {
  Heap h;
  uint32_t p = h.g.call("calloc", {4, (kArena - 4) / 4});
  ASSERT_NE(p, 0u);
  EXPECT_EQ(h.used(), kArena);
  EXPECT_EQ(h.size_word(p), kArena - 4);
}

TEST(Heap, ReallocOfNullIsMalloc) {
  Heap h;
  h.fill(h.heap, 64, 0x5A);  // malloc does not clear
  uint32_t p = h.g.call("realloc", {0, 10});
  ASSERT_EQ(p, h.heap + 4);
  EXPECT_EQ(h.size_word(p), 10u);
  EXPECT_EQ(h.used(), 16u);
  EXPECT_EQ(h.g.read(p, 10), std::vector<uint8_t>(10, 0x5A));
}

TEST(Heap, ReallocToZeroKeepsTheFirstByteInANewBlock) {
  Heap h;
  uint32_t p = h.malloc(5);
  h.g.mem().write_bytes(p, {'A', 'B', 'C', 'D', 'E'});
  uint32_t q = h.g.call("realloc", {p, 0});
  ASSERT_NE(q, 0u);
  EXPECT_NE(q, p);
  EXPECT_EQ(h.size_word(q), 1u);
  EXPECT_EQ(h.g.read(q, 4), (std::vector<uint8_t>{'A', 0, 0, 0}));
  EXPECT_EQ(h.used(), 16u + 8u);
}

// A block of 0xEE bytes sits right after the old block, so copying more
// than the old size word would drag those bytes into the new block.
TEST(Heap, ReallocCopiesTheSmallerOfOldAndNewSize) {
  struct Case {
    uint32_t old_size, new_size, copied;
  };
  const Case cases[] = {{3, 100, 3}, {100, 3, 3}, {16, 16, 16}, {1, 9, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.old_size << " -> " << c.new_size);
    Heap h;
    uint32_t old_block = h.malloc(c.old_size);
    std::vector<uint8_t> contents(c.old_size);
    for (uint32_t i = 0; i < c.old_size; ++i) contents[i] = uint8_t(i + 1);
    h.g.mem().write_bytes(old_block, contents);
    uint32_t barrier = h.malloc(32);
    h.fill(barrier, 32, 0xEE);

    uint32_t q = h.g.call("realloc", {old_block, c.new_size});
    ASSERT_NE(q, 0u);
    EXPECT_EQ(h.size_word(q), c.new_size);
    std::vector<uint8_t> expected(c.new_size, 0);
    for (uint32_t i = 0; i < c.copied; ++i) expected[i] = contents[i];
    EXPECT_EQ(h.g.read(q, c.new_size), expected);
    // Nothing spills past the new block's own bytes into fresh arena.
    EXPECT_TRUE(h.all_zero(q + c.new_size, 128));
    // The old block is not released: still intact, and the barrier too.
    EXPECT_EQ(h.g.read(old_block, c.old_size), contents);
    EXPECT_EQ(h.g.read(barrier, 32), std::vector<uint8_t>(32, 0xEE));
    EXPECT_EQ(h.err(), kStaleErrno);
  }
}

TEST(Heap, FailedReallocLeavesTheOldBlockValid) {
  Heap h;
  uint32_t p = h.malloc(6);
  h.g.mem().write_bytes(p, {1, 2, 3, 4, 5, 6});
  uint32_t before = h.used();
  EXPECT_EQ(h.g.call("realloc", {p, 0xFFFFFFF0}), 0u);
  EXPECT_EQ(h.err(), kNoMemory);
  EXPECT_EQ(h.used(), before);
  EXPECT_EQ(h.size_word(p), 6u);
  EXPECT_EQ(h.g.read(p, 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Heap, FreeNeverGivesMemoryBack) {
  Heap h;
  uint32_t p = h.malloc(16);
  uint32_t before = h.used();
  // Any value is accepted, including null and addresses the heap never gave.
  for (uint32_t arg : {p, 0u, 1u, 0xFFFFFFFFu}) h.g.call("free", {arg});
  EXPECT_EQ(h.used(), before);
  EXPECT_EQ(h.size_word(p), 16u);
  uint32_t q = h.malloc(16);
  EXPECT_NE(q, p);
  EXPECT_EQ(q, h.heap + before + 4);
}

}  // namespace
