// The console behind descriptors 0 and 1.
#include <gtest/gtest.h>

#include "guest.h"

using namespace vyros;
using namespace vyros::test;

TEST(Console, WritesToDescriptorOneAreCapturedInOrder) {
  Guest g("runtime_test_image");
  EXPECT_EQ(g.call_i("write", {1, g.str("one "), 4}), 4);
  EXPECT_EQ(g.call_i("write", {1, g.str("two\n"), 4}), 4);
  EXPECT_EQ(g.call_i("write", {1, g.str("ignored"), 0}), 0);
  std::vector<uint8_t> binary{0, 0xFF, '\n'};
  EXPECT_EQ(g.call_i("write", {1, g.bytes(binary), 3}), 3);
  EXPECT_EQ(g.output(), std::string("one two\n") + std::string("\0\xFF\n", 3));
}

TEST(Console, StandardInputGivesTheScriptThenEndOfFile) {
  Guest g("runtime_test_image");
  g.set_stdin("hello");
  uint32_t buf = g.alloc(8);
  EXPECT_EQ(g.call_i("read", {0, buf, 3}), 3);
  EXPECT_EQ(g.call_i("read", {0, buf + 3, 8}), 2);  // fewer than asked
  EXPECT_EQ(g.cstr(buf), "hello");
  EXPECT_EQ(g.call_i("read", {0, buf, 8}), 0);
  EXPECT_EQ(g.call_i("read", {0, buf, 8}), 0);
}

TEST(Console, NoScriptMeansImmediateEndOfFile) {
  Guest g("runtime_test_image");
  EXPECT_EQ(g.call_i("read", {0, g.alloc(4), 4}), 0);
}

TEST(Console, ClosedConsoleDescriptorsAreGone) {
  Guest g("runtime_test_image");
  uint32_t s = g.str("x");
  EXPECT_EQ(g.call_i("close", {1}), 0);
  EXPECT_EQ(g.call_i("write", {1, s, 1}), -9);
  EXPECT_EQ(g.call_i("close", {1}), -9);
  EXPECT_EQ(g.output(), "");
}

TEST(Console, WholeRunOutputReachesTheHostsStandardOutput) {
  testing::internal::CaptureStdout();
  Kernel k;
  add_core_services(k);  // echoing, as under vyros-run
  k.load(guest_image_path("startup_probe"), {"p", "args", "seen"});
  RunOutcome o = k.run();
  std::string host = testing::internal::GetCapturedStdout();
  EXPECT_EQ(o.stop, Stop::Exited);
  EXPECT_EQ(host, "p\nargs\nseen\n");
}
