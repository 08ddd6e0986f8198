// The guest stays a guest: it runs at the user privilege level, so every
// privileged instruction, port I/O, far transfer or segment load through a
// selector it may not use, and every touch of the kernel's pages is a fault
// of its own kind at the exact instruction, reported in one line; and
// nothing it runs reaches the host (no signal, no abort of the emulator).
#include <gtest/gtest.h>

#include <optional>

#include "cli/exit_status.h"
#include "core/code_screen.h"
#include "guest.h"

using namespace vyros;
using namespace vyros::test;

namespace {

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

constexpr uint32_t kKernelPage = 0xB0401000;
constexpr uint32_t kStackTop = 0xC0000000;

struct Hostile {
  const char* mode;  // the hostile_probe mode; the instruction is at fault_MODE
  FaultKind kind;
  const char* text;  // part of the message
  // The fault's address when it is not the instruction's: a data address,
  // or where a jump went (the report's pc is then that address too).
  std::optional<uint32_t> address = std::nullopt;
  bool at_jump_target = false;
};

constexpr FaultKind GP = FaultKind::GeneralProtection;
constexpr FaultKind Invalid = FaultKind::InvalidInstruction;
constexpr FaultKind Interrupt = FaultKind::Interrupt;

// One row per thing tried; see tests/guest/hostile_probe.cpp.
const Hostile kHostile[] = {
    // Privileged instructions.
    {"cli", GP, "general protection by `cli`"},
    {"sti", GP, "general protection by `sti`"},
    {"hlt", GP, "general protection by `hlt`"},
    {"lgdt", GP, "general protection by `lgdtl"},
    {"lidt", GP, "general protection by `lidtl"},
    {"lldt", GP, "general protection by `lldtw %ax`"},
    {"ltr", GP, "general protection by `ltrw %ax`"},
    {"lmsw", GP, "general protection by `lmsww %ax`"},
    {"clts", GP, "general protection by `clts`"},
    {"invd", GP, "general protection by `invd`"},
    {"wbinvd", GP, "general protection by `wbinvd`"},
    {"invlpg", GP, "general protection by `invlpg"},
    {"wrmsr", GP, "general protection by `wrmsr`"},
    {"rdmsr", GP, "general protection by `rdmsr`"},
    {"rdpmc", Invalid, "invalid instruction `rdpmc`"},
    {"rdtscp", GP, "general protection by `rdtscp`"},  // rdtsc is the kernel's to serve
    {"sysexit", GP, "general protection by `sysexit`"},
    // Control and debug registers.
    {"read_cr0", GP, "general protection by `movl %cr0, %eax`"},
    {"write_cr0", GP, "general protection by `movl %eax, %cr0`"},
    {"write_cr2", GP, "general protection by `movl %eax, %cr2`"},
    {"write_cr3", GP, "general protection by `movl %eax, %cr3`"},
    {"read_cr4", GP, "general protection by `movl %cr4, %eax`"},
    {"write_dr7", GP, "general protection by `movl %eax, %dr7`"},
    {"read_dr0", GP, "general protection by `movl %dr0, %eax`"},
    {"read_dr6", GP, "general protection by `movl %dr6, %eax`"},
    {"write_dr0", GP, "general protection by `movl %eax, %dr0`"},
    // Port I/O in every form.
    {"in_al_imm", GP, "port I/O (port 0x80) by `inb $0x80, %al`"},
    {"in_ax_imm", GP, "port I/O (port 0x80) by `inw $0x80, %ax`"},
    {"in_eax_imm", GP, "port I/O (port 0x80) by `inl $0x80, %eax`"},
    {"in_al_dx", GP, "port I/O (port 0x80) by `inb %dx, %al`"},
    {"in_eax_dx", GP, "port I/O (port 0x80) by `inl %dx, %eax`"},
    {"out_imm_al", GP, "port I/O (port 0x80) by `outb %al, $0x80`"},
    {"out_imm_eax", GP, "port I/O (port 0x80) by `outl %eax, $0x80`"},
    {"out_dx_al", GP, "port I/O (port 0x80) by `outb %al, %dx`"},
    {"out_dx_ax", GP, "port I/O (port 0x80) by `outw %ax, %dx`"},
    {"out_dx_eax", GP, "port I/O (port 0x80) by `outl %eax, %dx`"},
    {"insb", GP, "port I/O (port 0x80) by `insb"},
    {"insl", GP, "port I/O (port 0x80) by `insl"},
    {"outsb", GP, "port I/O (port 0x80) by `outsb"},
    {"outsl", GP, "port I/O (port 0x80) by `outsl"},
    {"rep_outsb", GP, "port I/O (port 0x80) by `rep outsb"},
    // Far transfers: the kernel's selector, the null one, one past the
    // table, a register operand, and returns to the kernel's privilege.
    {"ljmp_kernel", GP, "general protection by `ljmpl $0x8:$0x0`"},
    {"ljmp_null", GP, "general protection by `ljmpl $0x0:$0x0`"},
    {"ljmp_past_table", GP, "general protection by `ljmpl $0x103:$0x0`"},
    {"lcall_kernel", GP, "general protection by `lcalll $0x8:$0x0`"},
    {"lcall_null", GP, "general protection by `lcalll $0x0:$0x0`"},
    {"ljmp_memory", GP, "general protection by `ljmpl *"},
    {"lcall_memory", GP, "general protection by `lcalll *"},
    {"ljmp_register", Invalid, "invalid instruction (far jump through a register)"},
    {"lcall_register", Invalid, "invalid instruction (far call through a register)"},
    {"lret_kernel", GP, "general protection by `lretl`"},
    {"iret_garbage", GP, "general protection by `iretl`"},
    {"iret_kernel", GP, "general protection by `iretl`"},
    // An iret to virtual-8086 mode or to an I/O privilege level above 0:
    // the emulator would let the user level take either.
    {"iret_iopl_then_cli", GP, "iret into virtual-8086 mode or I/O privilege by `iretl`"},
    {"iret_vm86", GP, "iret into virtual-8086 mode or I/O privilege by `iretl`"},
    {"iretw_iopl", GP, "iret into virtual-8086 mode or I/O privilege by `iretw`"},
    {"popf_iopl_then_out", GP, "port I/O (port 0x80) by `outb %al, $0x80`"},
    // Segment loads.
    {"mov_ds_kernel", GP, "general protection by `movl %eax, %ds`"},
    {"mov_ss_null", GP, "general protection by `movl %eax, %ss`"},
    {"mov_ss_code", GP, "general protection by `movl %eax, %ss`"},
    {"mov_es_past_table", GP, "general protection by `movl %eax, %es`"},
    {"mov_gs_ldt", GP, "general protection by `movl %eax, %gs`"},
    {"mov_cs", Invalid, "invalid instruction `movl %eax, %cs`"},
    {"lds_kernel", GP, "general protection by `ldsl"},
    {"lss_null", GP, "general protection by `lssl"},
    {"pop_ss_null", GP, "general protection by `popl %ss`"},
    // Interrupts and traps, each named as what it is.
    {"int_00", Interrupt, "interrupt 0x0 (divide error)"},
    {"int_01", Interrupt, "interrupt 0x1 (debug)"},
    {"int_03", Interrupt, "interrupt 0x3 (breakpoint)"},
    {"int_08", Interrupt, "interrupt 0x8 (software interrupt)"},
    {"int_0d", Interrupt, "interrupt 0xd (general protection)"},
    {"int_0e", Interrupt, "interrupt 0xe (page fault)"},
    {"int_81", Interrupt, "interrupt 0x81 (software interrupt)"},
    {"int_ff", Interrupt, "interrupt 0xff (software interrupt)"},
    {"int3", Interrupt, "interrupt 0x3 (breakpoint)"},
    {"into", Interrupt, "interrupt 0x4 (overflow)"},
    {"int1", Interrupt, "interrupt 0x1 (debug trap, int1)"},
    // The trap flag's trap: at the instruction after the trapped one.
    {"single_step", Interrupt, "interrupt 0x1 (debug)"},
    {"bound", Interrupt, "interrupt 0x5 (bound range)"},
    // The fast system entries.
    {"sysenter", Invalid, "invalid instruction `sysenter` (not how this system is called)"},
    {"syscall", Invalid, "invalid instruction `syscall` (not how this system is called)"},
    // Invalid and undefined instructions.
    {"ud2", Invalid, "invalid instruction (ud2: undefined-behaviour trap)"},
    {"ud0", Invalid, "invalid instruction `ud0`"},
    {"ud1", Invalid, "invalid instruction `ud2b`"},
    {"lock_nop", Invalid, "invalid instruction `bytes f0 90"},
    {"lea_register", Invalid, "invalid instruction `bytes 8d c0"},
    {"bound_register", Invalid, "invalid instruction `bytes 62 c0"},
    {"lss_register", Invalid, "invalid instruction `bytes 0f b2 c0"},
    {"cmpxchg8b_register", Invalid, "invalid instruction `bytes 0f c7 c8"},
    {"opcode_0f04", Invalid, "invalid instruction `bytes 0f 04"},
    {"lock_cmp", Invalid, "invalid instruction (compare with a lock prefix)"},
    {"lock_cmpsb", Invalid, "invalid instruction (string compare with a lock prefix)"},
    {"lock_bt_register", Invalid,
     "invalid instruction (bit test of a register with a lock prefix)"},
    {"too_long", GP, "general protection by `bytes 66 66"},
    // The kernel's pages, the stack, the code; an access running over
    // into an unmapped page is reported where that page starts.
    {"read_kernel_page", FaultKind::UnmappedRead, "read of unmapped memory", kKernelPage},
    {"write_kernel_page", FaultKind::UnmappedWrite, "write to unmapped memory", kKernelPage},
    {"read_page_tables", FaultKind::UnmappedRead, "read of unmapped memory", 0xB0000000},
    {"jump_kernel_page", FaultKind::UnmappedFetch, "execution of unmapped memory", kKernelPage,
     true},
    {"jump_stack", FaultKind::FetchProtected, "execution of non-executable memory", std::nullopt,
     true},
    {"write_text", FaultKind::WriteProtected, "write to read-only memory"},  // its own first byte
    {"read_across_stack_top", FaultKind::UnmappedRead, "read of unmapped memory", kStackTop},
    {"write_across_stack_top", FaultKind::UnmappedWrite, "write to unmapped memory", kStackTop},
};

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

}  // namespace

// Each one faults at its instruction with its kind, and the run is over.
TEST(Hostile, EachIsAFaultOfItsKindAtTheInstruction) {
  Guest probe("hostile_probe");
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.mode);
    ProgramRun r = run_program("hostile_probe", {h.mode});
    const RunOutcome& o = r.outcome;
    ASSERT_EQ(o.stop, Stop::Fault) << "exit status " << o.exit_status;
    EXPECT_EQ(o.fault, h.kind) << o.message;
    EXPECT_TRUE(contains(o.message, "fault: " + std::string(h.text))) << o.message;
    EXPECT_FALSE(contains(o.message, "\n"));
    uint32_t instruction = probe.sym("fault_" + std::string(h.mode));
    if (h.at_jump_target) {
      EXPECT_EQ(o.pc, o.fault_address);
    } else {
      EXPECT_EQ(o.pc, instruction) << o.message;
      EXPECT_TRUE(contains(o.message, hex8(instruction))) << o.message;
    }
    if (h.address) {
      EXPECT_EQ(o.fault_address, *h.address) << o.message;
    } else if (!h.at_jump_target) {
      EXPECT_EQ(o.fault_address, instruction) << o.message;
    }
  }
}

// The same through vyros-run: status 134 and the one line, never a signal
// or an abort of the emulator.
TEST(Hostile, VyrosRunEndsEachWithOneLineAndStatus134) {
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.mode);
    CommandRun r = run_vyros_run({guest_image_path("hostile_probe"), h.mode});
    EXPECT_EQ(r.exit_status, kExitFault) << r.stderr_text;
    EXPECT_EQ(r.stderr_text.rfind("fault: ", 0), 0u) << r.stderr_text;
    EXPECT_TRUE(contains(r.stderr_text, h.text)) << r.stderr_text;
    EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
  }
}

// The emulator does not forget a fault it handed over: unless the stand-in
// resets it, the second fault of one kernel comes as a double fault and
// the third as nothing. Faults of every kind, one after the other, in one
// kernel, each as itself.
TEST(Hostile, EveryFaultOfOneKernelIsReportedAsItself) {
  Guest g("hostile_probe");
  for (int round = 0; round < 3; ++round)
    for (const char* mode :
         {"read_across_stack_top", "cli", "write_text", "int_0e", "jump_kernel_page", "ud2"}) {
      SCOPED_TRACE(std::string(mode) + " in round " + std::to_string(round));
      ProgramRun alone = run_program("hostile_probe", {mode});
      RunOutcome o = g.try_call("hostile_" + std::string(mode));
      EXPECT_EQ(o.fault, alone.outcome.fault) << o.message;
      EXPECT_EQ(o.message, alone.outcome.message);
    }
}

// The screen looks at every byte as a possible start, through prefixes,
// and only there.
TEST(CodeScreen, FindsEveryStartOfAnInstructionToStopAt) {
  struct {
    const char* what;
    std::vector<uint8_t> code;
    std::vector<uint32_t> starts;  // offsets
  } cases[] = {
      {"a far jump through a register", {0xFF, 0xE8}, {0}},
      {"the same through memory is fine", {0xFF, 0x2D, 0, 0, 0, 0}, {}},
      {"inside another instruction: cmp $-1, %eax; call",
       {0x83, 0xF8, 0xFF, 0xE8, 1, 2, 3, 4},
       {2}},
      {"behind prefixes, each a start", {0x66, 0x2E, 0xFF, 0xDD}, {0, 1, 2}},
      {"the system call trap is not screened", {0xCD, 0x80}, {}},
      {"another software interrupt", {0x90, 0xCD, 0x21}, {1}},
      {"lock compare to memory, from the lock on", {0x90, 0xF0, 0x39, 0x03}, {1}},
      {"lock compare of registers is the CPU's to refuse", {0xF0, 0x39, 0xC3}, {}},
      {"compare without lock", {0x39, 0x03}, {}},
      {"port I/O", {0xE6, 0x80, 0xEE}, {0, 2}},
      {"lock bit test of a register", {0xF0, 0x0F, 0xBA, 0xE8, 0x01}, {0}},
      {"lock bit test and set in memory, which may be locked", {0xF0, 0x0F, 0xAB, 0x03}, {}},
      {"an opcode cut off by the end", {0x90, 0xFF}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> expected;
    for (uint32_t s : c.starts) expected.push_back(0x1000 + s);
    EXPECT_EQ(screened_starts(c.code.data(), uint32_t(c.code.size()), 0x1000), expected);
  }
  // An instruction is at most 15 bytes: 14 prefixes reach the opcode, a
  // 15th does not.
  std::vector<uint8_t> code(16, 0x66);
  code[14] = 0xCD;
  code[15] = 0x21;
  std::vector<uint32_t> starts = screened_starts(code.data(), uint32_t(code.size()), 0);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.front(), 0u);
  code.insert(code.begin(), 0x66);
  starts = screened_starts(code.data(), uint32_t(code.size()), 0);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.front(), 1u);
}
