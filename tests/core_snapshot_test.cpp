// Snapshots of a loaded program: restoring one undoes every write made
// since, by the guest or by the host, however often it is restored. And
// the observer of guest basic blocks that coverage is built on.
#include <gtest/gtest.h>

#include "guest.h"
#include "services/core_services.h"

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
    g.call("strcpy", {buf, text});             // a guest write to scratch memory
    uint32_t block = g.call("malloc", {100});  // guest writes to its own data
    if (round == 0) first_block = block;
    EXPECT_EQ(block, first_block);  // the heap started over
    EXPECT_NE(g.u32_at("g_heap_used"), heap_used);
    g.mem().write_bytes(buf + 32, {1, 2, 3});  // a host write
    g.kernel().clock().advance_us(5000);
    g.kernel().restore(*saved);
    EXPECT_EQ(g.cstr(buf), "before");
    EXPECT_EQ(g.read(buf + 32, 3), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(g.u32_at("g_heap_used"), heap_used);
    EXPECT_EQ(g.kernel().clock().now_us(), now);
  }
}

// A host write that runs over page boundaries is undone on every page it
// touched.
TEST(Snapshot, RestoreUndoesAHostWriteOnEveryPageItTouches) {
  Guest g("runtime_test_image");
  uint32_t buf = g.alloc(4 * 4096);  // whole pages: buf is where one starts
  auto saved = g.kernel().snapshot();
  g.mem().write_bytes(buf + 4096 - 2, {1, 2, 3, 4});
  g.mem().write_bytes(buf + 2 * 4096 - 1, std::vector<uint8_t>(4096 + 2, 5));
  g.kernel().restore(*saved);
  EXPECT_EQ(g.read(buf, 4 * 4096), std::vector<uint8_t>(4 * 4096, 0));
}

// The observer sees each block the guest enters, the called function's
// first one among them, and nothing while the guest does not run.
TEST(BlockObserver, SeesTheBlocksAGuestCallEnters) {
  std::vector<uint32_t> seen;
  Kernel k;
  k.observe_blocks([&seen](uint32_t a) { seen.push_back(a); });
  add_core_services(k);
  k.load(guest_image_path("runtime_test_image"), {"runtime_test_image"});
  EXPECT_TRUE(seen.empty());
  uint32_t text = k.alloc_scratch(8);
  k.memory().write(text, "abcdefg", 8);
  uint32_t strlen_at = k.image().require_symbol("strlen");
  ASSERT_EQ(k.call(strlen_at, {text}).stop, Stop::Returned);
  EXPECT_EQ(k.last_eax(), 7u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), strlen_at);
  for (uint32_t a : seen)
    EXPECT_TRUE(k.image().describe(a).rfind("strlen", 0) == 0) << k.image().describe(a);
}
