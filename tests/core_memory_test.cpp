// Guest memory as the stand-in runs it: faults are found through the CPU's
// page faults, and a faulting instruction is run a second time to name the
// bad access; neither may show in what the guest or the tests see.
#include <gtest/gtest.h>

#include "guest.h"
#include "services/core_services.h"

using namespace vyros;
using namespace vyros::test;

namespace {

uint64_t instructions_of_run(const std::string& mode, uint64_t limit, RunOutcome* outcome) {
  KernelConfig c;
  c.count_instructions = true;
  c.instruction_limit = limit;
  Kernel k(c);
  add_core_services(k);
  k.load(guest_image_path("fault_probe"), {"fault_probe", mode});
  *outcome = k.run();
  return k.instructions_executed();
}

}  // namespace

// The replayed instruction is not counted twice: with a limit one below
// the count the run stops at the faulting instruction, with two below at
// the one before it, and with the count itself it faults as without one.
TEST(GuestMemory, InstructionCountStaysExactAcrossAReplayedFault) {
  for (const char* mode : {"read-unmapped", "write-rodata", "stack-overflow"}) {
    RunOutcome free_run, at_count, one_below, two_below;
    uint64_t n = instructions_of_run(mode, 0, &free_run);
    ASSERT_EQ(free_run.stop, Stop::Fault) << mode;
    instructions_of_run(mode, n, &at_count);
    instructions_of_run(mode, n - 1, &one_below);
    instructions_of_run(mode, n - 2, &two_below);
    EXPECT_EQ(at_count.message, free_run.message) << mode;
    EXPECT_EQ(one_below.fault, FaultKind::InstructionLimit) << mode << ": " << one_below.message;
    EXPECT_EQ(one_below.pc, free_run.pc) << mode;
    EXPECT_EQ(two_below.fault, FaultKind::InstructionLimit) << mode << ": " << two_below.message;
    EXPECT_NE(two_below.pc, free_run.pc) << mode;
  }
}

// Vector 14 raised by `int` is a software interrupt, not a page fault.
TEST(GuestMemory, SoftwareInterruptFourteenIsNotAPageFault) {
  ProgramRun r = run_program("fault_probe", {"int14"});
  ASSERT_EQ(r.outcome.stop, Stop::Fault);
  EXPECT_EQ(r.outcome.fault, FaultKind::Interrupt) << r.outcome.message;
  EXPECT_NE(r.outcome.message.find("fault: interrupt 0xe (page fault) at "), std::string::npos)
      << r.outcome.message;
  EXPECT_NE(r.outcome.message.find("(in page_fault_vector)"), std::string::npos)
      << r.outcome.message;
}

// Host writes reach the guest at once, guest stores reach the host, and a
// store the guest may not make changes nothing.
TEST(GuestMemory, HostAndGuestShareOneCopy) {
  Guest g("runtime_test_image");
  uint32_t a = g.alloc(16), b = g.alloc(16);
  g.mem().write_bytes(a, {'h', 'o', 's', 't', 0});
  EXPECT_EQ(g.call("strcpy", {b, a}), b);
  EXPECT_EQ(g.cstr(b), "host");
  uint32_t text = g.sym("strcpy");
  std::vector<uint8_t> code = g.read(text, 4);
  RunOutcome o = g.try_call("strcpy", {text, a});
  EXPECT_EQ(o.fault, FaultKind::WriteProtected) << o.message;
  EXPECT_EQ(o.fault_address, text);
  EXPECT_EQ(g.read(text, 4), code);
}

// A string of exactly its limit's length is read whole; one character more
// is refused, terminated or not.
TEST(GuestMemory, StringsAreReadUpToTheirLimitAndNotOneCharacterMore) {
  Guest g("runtime_test_image");
  for (uint32_t max : {0u, 1u, 7u, 4095u, 4096u}) {
    SCOPED_TRACE(max);
    std::string fits(max, 'a'), over(max + 1, 'b');
    EXPECT_EQ(g.mem().read_cstr(g.str(fits), max), fits);
    EXPECT_THROW(g.mem().read_cstr(g.str(over), max), GuestFault);
    EXPECT_THROW(g.mem().read_cstr(g.bytes(std::vector<uint8_t>(max + 1, 'c')), max), GuestFault);
  }
}
