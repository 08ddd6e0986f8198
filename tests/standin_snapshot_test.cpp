// Snapshots of a loaded program: restoring one undoes every write made
// since, by the guest or by the host, however often it is restored.
#include <gtest/gtest.h>

#include "guest.h"

using namespace vyros;
using namespace vyros::test;

TEST(Snapshot, RestoreUndoesEveryWriteEachTime) {
  Guest g("runtime_test_image");
  uint32_t buf = g.alloc(64), text = g.str("after");
  g.mem().write_bytes(buf, {'b', 'e', 'f', 'o', 'r', 'e', 0});
  uint32_t heap_used = g.u32_at("g_heap_used");
  uint64_t now = g.kernel().clock().now_us();
  auto saved = g.kernel().snapshot();
  uint32_t first_block = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    g.call("strcpy", {buf, text});                 // a guest write to scratch memory
    uint32_t block = g.call("malloc", {100});      // guest writes to its own data
    if (round == 0) first_block = block;
    EXPECT_EQ(block, first_block);                 // the heap started over
    EXPECT_NE(g.u32_at("g_heap_used"), heap_used);
    g.mem().write_bytes(buf + 32, {1, 2, 3});      // a host write
    g.kernel().clock().advance_us(5000);
    g.kernel().restore(*saved);
    EXPECT_EQ(g.cstr(buf), "before");
    EXPECT_EQ(g.read(buf + 32, 3), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(g.u32_at("g_heap_used"), heap_used);
    EXPECT_EQ(g.kernel().clock().now_us(), now);
  }
}
