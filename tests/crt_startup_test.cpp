// ctest-labels: guest
// Process start-up and termination: from the kernel's initial stack to
// main, and from main's result, exit, abort to system call 2.
#include <gtest/gtest.h>

#include "guest.h"

using namespace vyros;
using namespace vyros::test;

namespace {

ProgramRun probe(const std::vector<std::string>& args, KernelConfig c = {}) {
  return run_program("startup_probe", args, c);
}

}  // namespace

TEST(Startup, ExitStatusComesFromMainExitAndAbort) {
  struct {
    std::vector<std::string> args;
    int32_t status;
  } cases[] = {
      {{"ret", "0"}, 0},  {{"ret", "1"}, 1},    {{"ret", "-3"}, -3}, {{"ret", "300"}, 300},
      {{"exit", "0"}, 0}, {{"exit", "42"}, 42}, {{"abort"}, 1},
  };
  for (auto& t : cases) {
    ProgramRun r = probe(t.args);
    ASSERT_EQ(r.outcome.stop, Stop::Exited) << t.args[0] << ": " << r.outcome.message;
    EXPECT_EQ(r.outcome.exit_status, t.status) << t.args[0];
    // The process ends with exactly one call, exit, carrying the status.
    ASSERT_EQ(r.trace.size(), 1u) << t.args[0];
    EXPECT_EQ(r.trace[0].nr, 2u);
    EXPECT_EQ(int32_t(r.trace[0].slot[0]), t.status);
  }
}

TEST(Startup, AtexitAcceptsAnyPointerAndNothingRunsAtExit) {
  ProgramRun r = probe({"atexit"});
  ASSERT_EQ(r.outcome.stop, Stop::Exited) << r.outcome.message;
  EXPECT_EQ(r.outcome.exit_status, 7);  // 60 if atexit failed, 99 if the handler ran
  EXPECT_EQ(r.stdout_text, "");
}

TEST(Startup, AtexitReturnsZeroWhenCalledDirectly) {
  Guest g("runtime_test_image");
  for (uint32_t fn : {0u, g.sym("main"), 0xDEADBEEFu}) EXPECT_EQ(g.call_i("atexit", {fn}), 0) << fn;
  EXPECT_EQ(g.trace_size(), 0u);
}

TEST(Startup, MainIsEnteredWithAnAlignedStackWhateverTheKernelLeft) {
  for (uint32_t skew : {0u, 4u, 8u, 12u}) {
    for (size_t extra = 0; extra < 4; ++extra) {
      KernelConfig c;
      c.initial_stack_skew = skew;
      std::vector<std::string> args{"align"};
      args.resize(1 + extra, "x");
      ProgramRun r = probe(args, c);
      ASSERT_EQ(r.outcome.stop, Stop::Exited) << r.outcome.message;
      EXPECT_EQ(r.outcome.exit_status, 0) << "skew " << skew << ", " << extra << " extra args";
    }
  }
}

TEST(Startup, ArgumentsReachMainWithCountPointersAndNullTerminator) {
  ProgramRun r = probe({"args", "", "two words", "three"});
  ASSERT_EQ(r.outcome.stop, Stop::Exited) << r.outcome.message;
  EXPECT_EQ(r.outcome.exit_status, 5);  // argc; 100 if argv[argc] is not null
  EXPECT_EQ(r.stdout_text, "startup_probe\nargs\n\ntwo words\nthree\n");
}

TEST(Startup, InitialStackHoldsCountPointersNullThenStrings) {
  Guest g("kernel_probe", {}, {"prog", "alpha", "", "be"});
  uint32_t esp = g.kernel().initial_stack_pointer();
  EXPECT_EQ(esp % 16, 0u);
  ASSERT_EQ(g.u32(esp), 4u);
  std::vector<std::string> seen;
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t p = g.u32(esp + 4 + 4 * i);
    EXPECT_GT(p, esp + 4 * 5);  // strings lie above the vector
    seen.push_back(g.cstr(p));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"prog", "alpha", "", "be"}));
  EXPECT_EQ(g.u32(esp + 4 + 4 * 4), 0u);
  // Below the stack region is an unmapped guard page.
  EXPECT_FALSE(g.mem().is_mapped(0xC0000000 - (1u << 20) - 1, 1));
}
