// What the stand-in does when the guest misbehaves: each fault ends the run
// with one line naming kind, address and symbol; unserved calls and bad
// pointers come back to the guest as errors; vyros-run's exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include <vyros/abi.h>

#include "cli/exit_status.h"
#include "guest.h"
#include "services/core_services.h"

using namespace vyros;
using namespace vyros::test;

namespace {

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

}  // namespace

TEST(Faults, EachKindIsReportedWithAddressAndSymbol) {
  Guest probe("fault_probe");
  const ElfImage& img = probe.kernel().image();
  uint32_t rodata = img.require_symbol("g_probe_constant");
  uint32_t data_code = img.require_symbol("g_probe_data_code");
  uint32_t text = img.require_symbol("write_text");
  struct {
    const char* mode;
    FaultKind kind;
    std::optional<uint32_t> address;  // nullopt: only checked to be non-zero
    std::string text;                 // part of the message
    std::string symbol;               // where the pc is
  } cases[] = {
      {"read-unmapped", FaultKind::UnmappedRead, 0x10,
       "fault: read of unmapped memory at 0x00000010", "read_unmapped+0x"},
      {"write-unmapped", FaultKind::UnmappedWrite, 0x20,
       "fault: write to unmapped memory at 0x00000020", "write_unmapped+0x"},
      {"write-rodata", FaultKind::WriteProtected, rodata, "fault: write to read-only memory",
       "write_rodata+0x"},
      {"write-text", FaultKind::WriteProtected, text, "fault: write to read-only memory",
       "write_text+0x"},
      {"jump-data", FaultKind::FetchProtected, data_code,
       "fault: execution of non-executable memory", "g_probe_data_code"},
      {"jump-unmapped", FaultKind::UnmappedFetch, 0x30,
       "fault: execution of unmapped memory at 0x00000030", "?"},
      {"jump-high", FaultKind::UnmappedFetch, 0xFFFFFFF0,
       "fault: execution of unmapped memory at 0xfffffff0", "?"},
      {"port-io", FaultKind::GeneralProtection, std::nullopt,
       "fault: port I/O (port 0x60) by `inb $0x60, %al`", "port_input"},
      {"sysenter", FaultKind::InvalidInstruction, std::nullopt,
       "fault: invalid instruction `sysenter` (not how", "fast_entry"},
      {"divide", FaultKind::Interrupt, std::nullopt, "fault: interrupt 0x0 (divide error)",
       "divide+0x"},
      {"ud2", FaultKind::InvalidInstruction, std::nullopt, "fault: invalid instruction",
       "invalid_instruction"},
      {"int3", FaultKind::Interrupt, std::nullopt, "fault: interrupt 0x3 (breakpoint)",
       "breakpoint"},
      {"int21", FaultKind::Interrupt, std::nullopt, "fault: interrupt 0x21", "other_interrupt"},
      {"stack-overflow", FaultKind::UnmappedWrite, std::nullopt, "fault: write to unmapped memory",
       "recurse+0x"},
  };
  for (auto& t : cases) {
    ProgramRun r = run_program("fault_probe", {t.mode});
    const RunOutcome& o = r.outcome;
    ASSERT_EQ(o.stop, Stop::Fault) << t.mode;
    EXPECT_EQ(o.fault, t.kind) << t.mode << ": " << o.message;
    if (t.address) {
      EXPECT_EQ(o.fault_address, *t.address) << t.mode;
    }
    EXPECT_NE(o.fault_address, 0u) << t.mode;
    EXPECT_TRUE(contains(o.message, t.text)) << t.mode << ": " << o.message;
    EXPECT_TRUE(contains(o.message, "in " + t.symbol)) << t.mode << ": " << o.message;
    EXPECT_FALSE(contains(o.message, "\n")) << t.mode;
  }
}

// An instruction that starts on the code's last byte and runs on into the
// read-only data after it faults where the non-executable page starts,
// which is where the debugger and the reader look for the cause.
TEST(Faults, FetchRunningIntoANonExecutablePageNamesThatPage) {
  Guest g("fault_probe");
  uint32_t data_page = g.sym("g_probe_constant") & ~0xFFFu;
  ProgramRun r = run_program("fault_probe", {"jump-straddle"});
  ASSERT_EQ(r.outcome.stop, Stop::Fault);
  EXPECT_EQ(r.outcome.fault, FaultKind::FetchProtected) << r.outcome.message;
  EXPECT_EQ(r.outcome.fault_address, data_page);
  char at[32];
  std::snprintf(at, sizeof at, " at 0x%08x ", data_page);
  EXPECT_TRUE(
      contains(r.outcome.message, "fault: execution of non-executable memory" + std::string(at)))
      << r.outcome.message;
}

TEST(Faults, MemoryFaultNamesTheFaultingInstructionNotItsBlock) {
  // read_unmapped loads the address into a register first, then reads.
  ProgramRun r = run_program("fault_probe", {"read-unmapped"});
  Guest g("fault_probe");
  EXPECT_GT(r.outcome.pc, g.sym("read_unmapped"));
  EXPECT_TRUE(contains(r.outcome.message, "(pc 0x")) << r.outcome.message;
}

// Endless loops in the guest alone and through the kernel's calls.
TEST(Faults, InstructionAndTimeLimitsStopAnEndlessLoop) {
  for (auto [mode, function] : {std::pair{"spin", "spin"}, {"call-spin", "call_spin"}}) {
    SCOPED_TRACE(mode);
    KernelConfig by_count;
    by_count.instruction_limit = 100000;
    ProgramRun a = run_program("fault_probe", {mode}, by_count);
    ASSERT_EQ(a.outcome.stop, Stop::Fault);
    EXPECT_EQ(a.outcome.fault, FaultKind::InstructionLimit);
    EXPECT_TRUE(contains(a.outcome.message, "instruction limit of 100000 reached"))
        << a.outcome.message;
    EXPECT_TRUE(contains(a.outcome.message, std::string("in ") + function)) << a.outcome.message;

    KernelConfig by_time;
    by_time.wall_time_limit_s = 0.3;
    by_time.trace_kept = 0;
    ProgramRun b = run_program("fault_probe", {mode}, by_time);
    ASSERT_EQ(b.outcome.stop, Stop::Fault);
    EXPECT_EQ(b.outcome.fault, FaultKind::TimeLimit);
    EXPECT_TRUE(contains(b.outcome.message, "time limit of 0.3 s exceeded")) << b.outcome.message;
  }
}

TEST(Faults, TimeLimitHoldsForEachCallAndEndsWithIt) {
  KernelConfig limited;
  limited.wall_time_limit_s = 0.2;
  Guest g("fault_probe", limited);
  for (int round = 0; round < 2; ++round) {
    RunOutcome spun = g.try_call("spin");
    ASSERT_EQ(spun.fault, FaultKind::TimeLimit) << spun.message;
    // The stop requested for the endless call must not reach the next one.
    RunOutcome next = g.try_call("unknown_call");
    EXPECT_EQ(next.stop, Stop::Returned) << next.message;
    EXPECT_EQ(g.kernel().last_eax(), 38u);
  }
}

TEST(Faults, FaultInACalledFunctionEndsOnlyThatCall) {
  Guest g("fault_probe");
  RunOutcome o = g.try_call("write_rodata");
  EXPECT_EQ(o.stop, Stop::Fault);
  EXPECT_EQ(o.fault, FaultKind::WriteProtected);
  EXPECT_EQ(g.u32_at("g_probe_constant"), 0x12345678u);  // the write did not land
  EXPECT_EQ(g.call_i("unknown_call"), 38);               // the image is still usable
}

TEST(Faults, UnservedCallReturnsEnosysAndIsTraced) {
  ProgramRun r = run_program("fault_probe", {"unknown-call"});
  ASSERT_EQ(r.outcome.stop, Stop::Exited) << r.outcome.message;
  EXPECT_EQ(r.outcome.exit_status, 38);
  ASSERT_EQ(r.trace.size(), 2u);
  EXPECT_EQ(r.trace[0].nr, 200u);
  EXPECT_FALSE(r.trace[0].served);
  EXPECT_EQ(r.trace[0].name, "unknown");
  EXPECT_EQ(r.trace[0].result, kENOSYS);
}

TEST(Faults, BadPointerGivesEfaultAndTheRunGoesOn) {
  ProgramRun r = run_program("fault_probe", {"bad-write-pointer"});
  ASSERT_EQ(r.outcome.stop, Stop::Exited) << r.outcome.message;
  EXPECT_EQ(r.outcome.exit_status, 14);
  ASSERT_FALSE(r.trace.empty());
  EXPECT_EQ(r.trace[0].nr, 1u);
  EXPECT_EQ(r.trace[0].slot[1], 0x50u);
  EXPECT_EQ(r.trace[0].result, kEFAULT);
  EXPECT_TRUE(r.trace[0].served);
}

// A buffer that starts mapped and runs into the guard page is as bad as one
// that is not mapped at all, for reads from and writes to the guest.
TEST(Faults, BufferRunningIntoAGuardPageGivesEfault) {
  Guest g("runtime_test_image");
  uint32_t buf = g.alloc(8);
  EXPECT_EQ(g.call_i("write", {1, buf, 9}), kEFAULT);
  EXPECT_EQ(g.call_i("write", {1, buf, 8}), 8);
  g.set_stdin("0123456789");
  EXPECT_EQ(g.call_i("read", {0, buf, 10}), kEFAULT);
}

TEST(Faults, ScriptedCallsReplaceHandlersAndAreTracedByName) {
  Guest g("runtime_test_image");
  int seen = 0;
  g.kernel().override_call(
      vyros::abi::call::audio_probe,
      [&](Kernel&, const SyscallArgs& a) {
        ++seen;
        return int32_t(a.slot[0]) + 1;
      },
      "audio_probe_script");
  g.kernel().override_call(vyros::abi::call::write, [](Kernel&, const SyscallArgs&) -> int32_t {
    throw GuestFault("scripted", 0);
  });
  EXPECT_EQ(g.call_i("write", {1, g.str("x"), 1}), kEFAULT);
  EXPECT_EQ(seen, 0);
  ASSERT_EQ(g.trace_size(), 1u);
  EXPECT_EQ(g.trace()[0].name, "scripted");
}

TEST(Faults, TraceIsWrittenOneLinePerCall) {
  Kernel k;
  add_core_services(k);
  k.load(guest_image_path("fault_probe"), {"fault_probe", "unknown-call"});
  k.run();
  std::ostringstream out;
  k.write_trace(out);
  // Slots the guest did not set hold whatever the registers had.
  std::regex expected(
      "0 t=0us pid=1 200 unknown\\(0x[0-9a-f]+(, 0x[0-9a-f]+){5}\\) = -38 \\(not served\\)\n"
      "1 t=0us pid=1 2 exit\\(0x26(, 0x[0-9a-f]+){5}\\) = 0\n");
  EXPECT_TRUE(std::regex_match(out.str(), expected)) << out.str();
}

class VyrosRun : public ::testing::Test {
 protected:
  TempRoot dir;
};

TEST_F(VyrosRun, ExitStatusIsTheGuestsOrFaultOrBadImage) {
  std::string probe = guest_image_path("startup_probe");
  std::string faults = guest_image_path("fault_probe");
  std::string text = dir.write_file("notes.txt", "just text\n").string();
  std::string host_elf = "/proc/self/exe";  // a 64-bit executable
  std::string empty = dir.write_file("empty", "").string();
  struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{probe, "ret", "0"}, 0, ""},
      {{probe, "exit", "23"}, 23, ""},
      {{probe, "abort"}, 1, ""},
      {{faults, "write-rodata"}, kExitFault, "fault: write to read-only memory"},
      {{"--instruction-limit", "5000", faults, "spin"},
       kExitFault,
       "fault: instruction limit of 5000"},
      {{text}, kExitBadImage, "not an ELF file"},
      {{host_elf}, kExitBadImage, "not a 32-bit ELF file"},
      {{empty}, kExitBadImage, "not an ELF file"},
      {{dir.path().string() + "/missing"}, kExitBadImage, "missing: no such file"},
  };
  for (auto& t : cases) {
    CommandRun r = run_vyros_run(t.args);
    EXPECT_EQ(r.exit_status, t.status) << t.args[0] << " " << r.stderr_text;
    if (t.err.empty()) {
      EXPECT_EQ(r.stderr_text, "") << t.args[0];
    } else {
      EXPECT_TRUE(contains(r.stderr_text, t.err)) << r.stderr_text;
      // Exactly one line.
      EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
    }
  }
}

TEST_F(VyrosRun, PassesArgumentsAndWritesTheTrace) {
  std::string trace = (dir.path() / "trace.txt").string();
  CommandRun r =
      run_vyros_run({"--trace", trace, guest_image_path("startup_probe"), "args", "--root", "x"});
  EXPECT_EQ(r.exit_status, 4);
  // argv[0] is the path as given; options after the image belong to the guest.
  EXPECT_EQ(r.stdout_text, guest_image_path("startup_probe") + "\nargs\n--root\nx\n");
  std::ifstream in(trace);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 9) << all;  // 8 writes and the exit
  EXPECT_TRUE(contains(all, " 2 exit(0x4,")) << all;
}

// Far more than a pipe holds on both streams at once: a file copied to the
// console with every call echoed to standard error.
TEST_F(VyrosRun, LargeOutputOnBothStreamsComesThroughWhole) {
  std::string text;
  for (int i = 0; text.size() < 256 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
  dir.write_file("big.txt", text);
  std::string trace = (dir.path() / "trace.txt").string();
  CommandRun r = run_vyros_run({"--root", dir.path().string(), "--trace-echo", "--trace", trace,
                                guest_image_path("kernel_probe"), "cat", "/big.txt"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.stdout_text, text);
  std::ifstream in(trace);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GT(written.size(), 128u * 1024);
  EXPECT_EQ(r.stderr_text, written);
}

TEST_F(VyrosRun, RejectsUnknownOptionsAndMissingValues) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"--no-such-option", guest_image_path("startup_probe")},
           {"--instruction-limit", "lots", guest_image_path("startup_probe")},
           {"--root"},
           {"--root", "/no/such/folder", guest_image_path("startup_probe")},
           {}}) {
    CommandRun r = run_vyros_run(args);
    EXPECT_EQ(r.exit_status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(contains(r.stderr_text, "vyros-run: ")) << r.stderr_text;
  }
  CommandRun help = run_vyros_run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(contains(help.stdout_text, "--fixed-tsc")) << help.stdout_text;
}

TEST_F(VyrosRun, RootOptionConfinesGuestPaths) {
  dir.write_file("data/hello.txt", "hello from the root\n");
  std::string probe = guest_image_path("kernel_probe");
  CommandRun in =
      run_vyros_run({"--root", (dir.path() / "data").string(), probe, "cat", "/hello.txt"});
  EXPECT_EQ(in.exit_status, 0) << in.stderr_text;
  EXPECT_EQ(in.stdout_text, "hello from the root\n");
  CommandRun out =
      run_vyros_run({"--root", (dir.path() / "data").string(), probe, "cat", "/../notes"});
  EXPECT_EQ(out.exit_status, 13);
}

TEST_F(VyrosRun, FixedTscMakesRunsRepeatable) {
  std::string probe = guest_image_path("kernel_probe");
  CommandRun a = run_vyros_run({"--fixed-tsc", "0x100000005", probe, "tsc"});
  CommandRun b = run_vyros_run({"--fixed-tsc", "0x100000005", probe, "tsc"});
  EXPECT_EQ(a.stdout_text, "tsc_hi=00000001\ntsc_lo=00000005\ntsc_next_lo=00000006\n");
  EXPECT_EQ(a.stdout_text, b.stdout_text);
  CommandRun host1 = run_vyros_run({probe, "tsc"});
  CommandRun host2 = run_vyros_run({probe, "tsc"});
  EXPECT_NE(host1.stdout_text, host2.stdout_text);
}
