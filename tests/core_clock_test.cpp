// The kernel clock behind usleep (22) and ticks (109).
#include <gtest/gtest.h>

#include <chrono>

#include "guest.h"

using namespace vyros;
using namespace vyros::test;

TEST(VirtualClock, SleepAdvancesTicksExactlyAndAtOnce) {
  Guest g("kernel_probe");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(g.call("read_ticks"), 0u);
  // clang-format off
  struct { uint32_t us; uint32_t ticks_after; } steps[] = {
      {999, 0}, {1, 1}, {10000, 11}, {0, 11}, {0xFFFFFFFF, 11 + 4294967},
  };
  // clang-format on
  for (auto& s : steps) {
    EXPECT_EQ(g.call_i("sleep_raw", {s.us}), 0);
    EXPECT_EQ(g.call("read_ticks"), s.ticks_after) << "after sleeping " << s.us;
  }
  // Over an hour of guest time went by in well under a host second.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(g.kernel().clock().now_us(), 999u + 1 + 10000 + 0xFFFFFFFFull);
}

TEST(VirtualClock, TimeStandsStillWhileTheGuestComputes) {
  Guest g("kernel_probe");
  g.call("loop_instructions", {1000000});
  EXPECT_EQ(g.call("read_ticks"), 0u);
}

TEST(VirtualClock, TicksWrapModulo32Bits) {
  Guest g("kernel_probe");
  g.kernel().clock().set_tick_offset(0xFFFFFFF0u);
  EXPECT_EQ(g.call("read_ticks"), 0xFFFFFFF0u);
  g.call("sleep_raw", {20000});
  EXPECT_EQ(g.call("read_ticks"), 4u);
  EXPECT_EQ(g.call("read_ticks") - 0xFFFFFFF0u, 20u);  // unsigned differences still work
}

TEST(VirtualClock, TraceCarriesTheClockTime) {
  Guest g("kernel_probe");
  g.call("sleep_raw", {1500});
  g.call("read_ticks");
  ASSERT_EQ(g.trace_size(), 2u);
  EXPECT_EQ(g.trace()[0].time_us, 0u);
  EXPECT_EQ(g.trace()[1].time_us, 1500u);
  EXPECT_EQ(g.trace()[1].result, 1);
}

TEST(RealClock, FollowsTheHostAndSleepsReallyWait) {
  KernelConfig c;
  c.real_time = true;
  Guest g("kernel_probe", c);
  auto t0 = std::chrono::steady_clock::now();
  uint32_t before = g.call("read_ticks");
  g.call("sleep_raw", {30000});
  uint32_t after = g.call("read_ticks");
  auto host_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_GE(host_ms, 30);
  EXPECT_GE(after - before, 30u);
  EXPECT_LE(after - before, uint32_t(host_ms) + 1);
  g.kernel().clock().advance_us(10'000'000);  // only moves virtual clocks
  EXPECT_LT(g.call("read_ticks") - after, 1000u);
}

TEST(VirtualClock, UsleepWrapperSleepsOnTheKernelClock) {
  Guest g("runtime_test_image");
  EXPECT_EQ(g.call_i("usleep", {2500}), 0);
  EXPECT_EQ(g.kernel().clock().now_us(), 2500u);
}

// However far a sleep on the real-time clock was to go, it ends at the
// run's time limit, and the run ends there as a time-limit fault.
TEST(RealClock, ASleepEndsAtTheTimeLimit) {
  KernelConfig c;
  c.real_time = true;
  c.wall_time_limit_s = 0.2;
  Guest g("kernel_probe", c);
  RunOutcome o = g.try_call("sleep_raw", {0xFFFFFFFF});
  EXPECT_EQ(o.stop, Stop::Fault);
  EXPECT_EQ(o.fault, FaultKind::TimeLimit) << o.message;
}
