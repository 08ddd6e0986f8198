// The stand-in kernel's calling convention, processor state, scratch
// memory, time-stamp counter, instruction count and image loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <vyros/abi.h>

#include "guest.h"
#include "services/core_services.h"

using namespace vyros;
using namespace vyros::test;

TEST(KernelCall, ArgumentsArriveInCdeclOrder) {
  Guest g("kernel_probe");
  EXPECT_EQ(g.call("weighted_sum", {1, 2, 3, 4, 5, 6}), 654321u);
  EXPECT_EQ(g.call("weighted_sum", {6, 5, 4, 3, 2, 1}), 123456u);
}

TEST(KernelCall, FramesAreSixteenByteAlignedForAnyArgumentCount) {
  Guest g("kernel_probe");
  for (size_t n = 0; n < 6; ++n)
    EXPECT_EQ(g.call("stack_misalignment_at_entry", std::vector<uint32_t>(n, 7)), 0u)
        << n << " args";
}

TEST(KernelCall, WideAndExtendedResults) {
  Guest g("kernel_probe");
  EXPECT_EQ(g.call64("multiply_wide", {0xFFFFFFFFu, 0xFFFFFFFFu}), 0xFFFFFFFE00000001ull);
  EXPECT_EQ(g.call_ld("divide_extended", {1, 3}), 1.0L / 3);
  EXPECT_EQ(g.call_ld("divide_extended", {uint32_t(-10), 4}), -2.5L);
}

TEST(KernelCall, NoExtendedResultWhenTheX87StackIsEmpty) {
  Guest g("kernel_probe");
  g.call("count_call");
  EXPECT_FALSE(g.kernel().last_st0().has_value());
  g.call("divide_extended", {1, 2});
  ASSERT_TRUE(g.kernel().last_st0().has_value());
}

TEST(KernelCall, StatePersistsBetweenCalls) {
  Guest g("kernel_probe");
  EXPECT_EQ(g.call("count_call"), 1u);
  EXPECT_EQ(g.call("count_call"), 2u);
  EXPECT_EQ(g.u32_at("g_probe_counter"), 2u);
}

// Each call starts as a caller following the convention would leave it:
// direction flag clear, x87 stack empty, control word of a fresh process.
TEST(KernelCall, EachCallStartsWithConventionalProcessorState) {
  Guest g("kernel_probe");
  g.call("leave_dirty_state");
  EXPECT_EQ((g.call("eflags_now") >> 10) & 1, 0u);
  EXPECT_EQ(g.call("fpu_control_word"), 0x037Fu);
  // Nine pushes on a never-emptied x87 stack would overflow it.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(g.call_ld("divide_extended", {3, 2}), 1.5L) << i;
}

TEST(KernelCall, BrokenCalleeSavedRegistersEndTheCallAsAFault) {
  Guest g("kernel_probe");
  struct {
    const char* fn;
    std::vector<uint32_t> args;
    const char* broken;
  } cases[] = {
      {"clobber_ebx", {}, "fault: ebx not preserved across the call"},
      {"clobber_esi_edi_ebp", {}, "fault: esi, edi, ebp not preserved across the call"},
      {"pop_own_argument", {9}, "fault: esp not preserved across the call"},
  };
  for (const auto& c : cases) {
    RunOutcome o = g.try_call(c.fn, c.args);
    ASSERT_EQ(o.stop, Stop::Fault) << c.fn;
    EXPECT_EQ(o.fault, FaultKind::CallingConvention) << c.fn;
    EXPECT_EQ(o.message.find(c.broken), 0u) << o.message;
  }
  EXPECT_EQ(g.call("count_call"), 1u);  // the image is still usable
}

TEST(KernelStart, ProcessStartsWithFreshProcessorState) {
  ProgramRun r = run_program("kernel_probe", {"state"});
  ASSERT_EQ(r.outcome.stop, Stop::Exited) << r.outcome.message;
  EXPECT_EQ(r.stdout_text,
            "ebx=00000000\nedx=00000000\nesi=00000000\nedi=00000000\ndf=00000000\nfpcw=0000037f\n");
}

TEST(KernelScratch, ZeroedAndFollowedByAGuardPage) {
  Guest g("kernel_probe");
  for (uint32_t n : {1u, 5u, 4096u, 4097u, 10000u}) {
    uint32_t a = g.alloc(n);
    EXPECT_EQ(g.read(a, n), std::vector<uint8_t>(n, 0)) << n;
    EXPECT_TRUE(g.mem().is_mapped(a, n, true)) << n;
    EXPECT_FALSE(g.mem().is_mapped(a + n, 1)) << n;
    EXPECT_FALSE(g.mem().is_mapped(a - 4096 - (a & 0xFFF), 1)) << n;
    EXPECT_THROW(g.read(a, n + 1), GuestFault) << n;
  }
}

TEST(KernelScratch, StringsAndBytesRoundTrip) {
  Guest g("kernel_probe");
  uint32_t s = g.str("hello");
  EXPECT_EQ(g.cstr(s), "hello");
  EXPECT_FALSE(g.mem().is_mapped(s + 6, 1));  // the terminator is the last byte
  uint32_t b = g.bytes({1, 2, 3});
  EXPECT_EQ(g.read(b, 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(KernelMemory, HostAccessChecksMappingAndWritePermission) {
  Guest g("kernel_probe");
  uint32_t text = g.sym("count_call");
  EXPECT_TRUE(g.mem().is_mapped(text, 4));
  EXPECT_FALSE(g.mem().is_mapped(text, 4, true));
  uint8_t b = 0;
  EXPECT_THROW(g.mem().write(text, &b, 1), GuestFault);
  EXPECT_THROW(g.mem().read(0, 1), GuestFault);
  EXPECT_THROW(g.mem().read_cstr(g.bytes({'a', 'b', 'c'})), GuestFault);  // into the guard page
  g.set_u32(g.sym("g_probe_counter"), 41);
  EXPECT_EQ(g.call("count_call"), 42u);
}

TEST(KernelTsc, FixedCounterCountsUpOnePerRead) {
  KernelConfig c;
  c.fixed_tsc = 0x1FFFFFFFFull;
  Guest g("kernel_probe", c);
  EXPECT_EQ(g.call64("read_tsc"), 0x1FFFFFFFFull);
  EXPECT_EQ(g.call64("read_tsc"), 0x200000000ull);
}

TEST(KernelTsc, HostCounterMovesOn) {
  Guest g("kernel_probe");
  uint64_t a = g.call64("read_tsc");
  uint64_t b = g.call64("read_tsc");
  EXPECT_GT(b, a);
}

TEST(KernelTsc, CounterBytesInsideAnotherInstructionAreLeftAlone) {
  KernelConfig c;
  c.fixed_tsc = 5;
  Guest g("kernel_probe", c);
  EXPECT_EQ(g.call("tsc_bytes_in_immediate"), 0x00310F00u);
  EXPECT_EQ(g.call64("read_tsc"), 5u);  // that move did not consume a read
}

TEST(KernelCount, CountsInstructionsExactly) {
  KernelConfig c;
  c.count_instructions = true;
  Guest g("kernel_probe", c);
  struct {
    uint32_t n;
    uint64_t expected;
  } cases[] = {{1, 6}, {2, 9}, {100, 303}};
  for (auto& t : cases) {
    g.kernel().reset_instruction_count();
    EXPECT_EQ(g.call("loop_instructions", {t.n}), t.n);
    EXPECT_EQ(g.kernel().instructions_executed(), t.expected) << t.n;
  }
}

TEST(KernelLoad, SegmentsSymbolsAndSections) {
  Guest g("kernel_probe");
  const ElfImage& img = g.kernel().image();
  ASSERT_GE(img.segments.size(), 2u);
  const Segment& text = img.segments[0];
  EXPECT_TRUE(text.exec && text.read && !text.write);
  bool has_writable = false;
  for (const Segment& s : img.segments) has_writable |= s.write && !s.exec;
  EXPECT_TRUE(has_writable);
  EXPECT_EQ(img.entry, g.sym("_start"));
  uint32_t f = g.sym("count_call");
  EXPECT_EQ(img.describe(f), "count_call");
  EXPECT_EQ(img.describe(f + 3), "count_call+0x3");
  EXPECT_EQ(img.describe(0x100), "?");
  // C++ names read as written; C names and names that are not C++ symbols stay.
  uint32_t put_hex = g.sym("_ZN12_GLOBAL__N_17put_hexEPKcj");
  EXPECT_EQ(img.describe(put_hex + 2), "(anonymous namespace)::put_hex+0x2");
  struct Case {
    const char* symbol;
    const char* readable;
  };
  for (const Case& c : std::initializer_list<Case>{{"_ZN5vyros3app4pumpEv", "vyros::app::pump"},
                                                   {"_Z1fPFviE", "f"},
                                                   {"audio_pump", "audio_pump"},
                                                   {"_Zbroken", "_Zbroken"},
                                                   {"", ""}})
    EXPECT_EQ(readable_symbol(c.symbol), c.readable) << c.symbol;
  EXPECT_FALSE(img.symbol_address("no_such_symbol").has_value());
  const Section* bss = img.section(".bss");
  ASSERT_NE(bss, nullptr);
  uint32_t counter = g.sym("g_probe_counter");
  EXPECT_TRUE(counter >= bss->addr && counter - bss->addr < bss->size);
  EXPECT_EQ(img.section(".no_such_section"), nullptr);
}

TEST(KernelLoad, BssIsZeroAndWritable) {
  Guest g("kernel_probe");
  uint32_t a = g.sym("g_probe_entry_regs");
  EXPECT_EQ(g.read(a, 20), std::vector<uint8_t>(20, 0));
  EXPECT_TRUE(g.mem().is_mapped(a, 20, true));
}

TEST(KernelLoad, RefusesWhatIsNotAnI386Executable) {
  auto bad = [](std::vector<uint8_t> bytes) {
    try {
      ElfImage::parse(std::move(bytes), "x");
    } catch (const LoadError& e) {
      return std::string(e.what());
    }
    return std::string("loaded");
  };
  std::vector<uint8_t> good = ElfImage::read_file(guest_image_path("kernel_probe")).bytes;
  auto with = [&](size_t off, std::vector<uint8_t> patch) {
    std::vector<uint8_t> b = good;
    std::copy(patch.begin(), patch.end(), b.begin() + long(off));
    return b;
  };
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o'}, "not an ELF file"},
      {"64-bit", with(4, {2}), "not a 32-bit ELF file"},
      {"big-endian", with(5, {2}), "not a little-endian"},
      {"other machine", with(18, {62, 0}), "not an i386 executable"},
      {"shared object", with(16, {3, 0}), "not a statically linked executable"},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 200), "outside the file"},
      {"entry in data", with(24, {0, 0, 0, 0}), "entry point"},
  };
  for (auto& t : cases)
    EXPECT_NE(bad(t.bytes).find(t.reason), std::string::npos) << t.what << ": " << bad(t.bytes);
  EXPECT_EQ(bad(good), "loaded");
}

namespace {

// A plug-in module serving one call of its own and counting run ends.
class CustomService : public Service {
 public:
  explicit CustomService(std::shared_ptr<int> runs_ended) : runs_ended_(std::move(runs_ended)) {}
  const char* name() const override { return "custom"; }
  std::vector<SyscallEntry> calls() override {
    return {{200, "custom_call", [](Kernel&, const SyscallArgs&) { return -7; }}};
  }
  void after_run(Kernel&) override { ++*runs_ended_; }

 private:
  std::shared_ptr<int> runs_ended_;  // outlives the kernel
};

}  // namespace

TEST(KernelServices, ModulesPlugIntoTheDispatchTable) {
  auto runs_ended = std::make_shared<int>(0);
  ProgramRun r = run_program("fault_probe", {"unknown-call"}, {}, [&](Kernel& k) {
    auto s = std::make_unique<CustomService>(runs_ended);
    CustomService* custom = s.get();
    k.add_service(std::move(s));
    EXPECT_EQ(k.find_service<CustomService>(), custom);
  });
  ASSERT_EQ(r.outcome.stop, Stop::Exited) << r.outcome.message;
  EXPECT_EQ(r.outcome.exit_status, 7);
  ASSERT_FALSE(r.trace.empty());
  EXPECT_TRUE(r.trace[0].served);
  EXPECT_EQ(r.trace[0].name, "custom_call");
  EXPECT_EQ(r.trace[0].result, -7);
  EXPECT_EQ(*runs_ended, 1);
}

namespace {

// A module serving the given calls under the name "<name>_call", each
// returning `result`.
class RowsService : public Service {
 public:
  RowsService(std::string name, std::vector<uint32_t> numbers, int32_t result)
      : name_(std::move(name)),
        call_name_(name_ + "_call"),
        numbers_(std::move(numbers)),
        result_(result) {}
  const char* name() const override { return name_.c_str(); }
  std::vector<SyscallEntry> calls() override {
    std::vector<SyscallEntry> out;
    for (uint32_t nr : numbers_)
      out.push_back(
          {nr, call_name_.c_str(), [r = result_](Kernel&, const SyscallArgs&) { return r; }});
    return out;
  }

 private:
  std::string name_, call_name_;
  std::vector<uint32_t> numbers_;
  int32_t result_;
};

}  // namespace

// A call is registered once; a service that would take one served already
// is refused whole, and only override_call replaces a handler.
TEST(KernelServices, EachCallHasOneOwner) {
  const uint32_t kWrite = vyros::abi::call::write;
  struct Row {
    const char* what;
    std::vector<uint32_t> calls;
    std::string message;
  };
  const Row rows[] = {
      {"a call of the core services",
       {201, kWrite},
       "service second registers call 1 as second_call, but it is registered already, as write"},
      {"a call of an earlier service",
       {201, 200},
       "service second registers call 200 as second_call, but it is registered already, as "
       "first_call"},
      {"one call listed twice",
       {201, 201},
       "service second registers call 201 as second_call, but it is registered already, as "
       "second_call"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Kernel k;
    add_core_services(k);
    k.add_service(std::make_unique<RowsService>("first", std::vector<uint32_t>{200}, -7));
    try {
      k.add_service(std::make_unique<RowsService>("second", row.calls, -8));
      ADD_FAILURE() << "the second registration was taken";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(e.what(), row.message);
    }
    EXPECT_EQ(k.handler(201), nullptr) << "part of the refused service was registered";
    EXPECT_STREQ(k.handler(kWrite)->name, "write");
    EXPECT_EQ(k.serve(*k.handler(200), {}), -7);
    k.override_call(200, [](Kernel&, const SyscallArgs&) { return -9; });
    EXPECT_EQ(k.serve(*k.handler(200), {}), -9);
  }
}

TEST(KernelTrace, EchoPrintsEachCallAsItHappens) {
  KernelConfig c;
  c.trace_echo = true;
  Kernel k(c);
  add_core_services(k);
  k.load(guest_image_path("fault_probe"), {"fault_probe", "unknown-call"});
  testing::internal::CaptureStderr();
  k.run();
  std::string echoed = testing::internal::GetCapturedStderr();
  std::ostringstream written;
  k.write_trace(written);
  EXPECT_EQ(echoed, written.str());
  EXPECT_EQ(std::count(echoed.begin(), echoed.end(), '\n'), 2);
}
