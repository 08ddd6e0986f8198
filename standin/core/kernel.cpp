#include "kernel.h"

#include <unicorn/unicorn.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "address_space.h"
#include "code_screen.h"
#include "instruction_text.h"
#include "privilege.h"
#include "trace_log.h"
#include "watchdog.h"

namespace vyros {
namespace {

constexpr uint32_t kPage = 0x1000;
// Address-space layout around the image.
constexpr uint32_t kStackTop = 0xC0000000;
constexpr uint32_t kStackSize = 1u << 20;          // guard page below stays unmapped
// The stop page holds the iret that enters user mode, at its start, and
// the return address of call(), where the emulator stops. Not at the
// page's start: the emulator also looks up the byte before the address it
// stops at, and the page below is not mapped.
constexpr uint32_t kStopPage = 0xBF000000;
constexpr uint32_t kReturnAddress = kStopPage + 16;
constexpr uint32_t kScratchBase = 0x40000000;
constexpr uint32_t kScratchEnd = 0xA0000000;
constexpr uint32_t kLastPage = 0xFFFFF000;
constexpr uint32_t kBreakpointVector = 3, kOverflowVector = 4;
constexpr uint32_t kProtectionVector = 13, kPageFaultVector = 14, kSystemCallVector = 0x80;
constexpr uint8_t kIret = 0xCF, kHlt = 0xF4, kInt3 = 0xCC, kInto = 0xCE, kInt1 = 0xF1;

// What the registers hold when call() enters a function: recognisable junk.
// The callee-saved ones (with a name) must hold it again on return.
struct CallerJunk {
  int reg;
  uint32_t value;
  const char* saved_name;  // null: the callee may change it
};
constexpr CallerJunk kCallerJunk[] = {
    {UC_X86_REG_EAX, 0xCA11E0A0, nullptr}, {UC_X86_REG_EBX, 0xCA11E0B0, "ebx"},
    {UC_X86_REG_ECX, 0xCA11E0C0, nullptr}, {UC_X86_REG_EDX, 0xCA11E0D0, nullptr},
    {UC_X86_REG_ESI, 0xCA11E051, "esi"},   {UC_X86_REG_EDI, 0xCA11E0D1, "edi"},
    {UC_X86_REG_EBP, 0xCA11E0BF, "ebp"},
};

uint64_t page_up(uint64_t a) { return (a + kPage - 1) & ~uint64_t(kPage - 1); }

std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// The stand-in keeps scratch memory, the stop page, its own pages and the
// stack between kScratchBase and kStackTop, and the last page unmapped, so
// that no instruction or access wraps around from the end of the address
// space to its start.
bool in_reserved_area(const Segment& s) {
  uint64_t end = uint64_t(s.vaddr) + s.memsz;
  return (end > kScratchBase && s.vaddr < kStackTop) || end > kLastPage;
}

// The arguments may take at most a quarter of the stack, as on other
// systems: the program needs the rest.
bool arguments_fit(const std::vector<std::string>& argv) {
  uint64_t need = (argv.size() + 2) * 4 + 32;  // count, pointers, null, alignment
  for (const std::string& a : argv) need += a.size() + 1;
  return need <= kStackSize / 4;
}

const char* interrupt_name(uint32_t intno) {
  switch (intno) {
    case 0: return "divide error";
    case 1: return "debug";
    case 3: return "breakpoint";
    case 4: return "overflow";
    case 5: return "bound range";
    case 6: return "invalid opcode";
    case 7: return "no math coprocessor";
    case 8: return "double fault";
    case 10: return "invalid TSS";
    case 11: return "segment not present";
    case 12: return "stack fault";
    case 13: return "general protection";
    case 14: return "page fault";
    case 16: return "x87 floating-point error";
    case 17: return "alignment check";
    default: return "software interrupt";
  }
}

}  // namespace

struct Kernel::Impl final : GuestMemory {
  Kernel& kernel;
  KernelConfig config;
  Clock clock;
  uc_engine* uc = nullptr;
  ElfImage image;
  bool loaded = false;
  std::unique_ptr<AddressSpace> space;
  std::map<uint32_t, SyscallEntry> table;
  std::shared_ptr<TraceLog> trace;
  uint32_t initial_esp = 0;
  uint32_t call_stack_top = 0;
  uint32_t scratch_next = kScratchBase;

  // By address: the emulator stops in front of them, or a hook catches them.
  std::map<uint32_t, ScreenedInstruction> screened;
  uc_context* first_state = nullptr;  // the CPU's, once in user mode

  // State of the current run.
  std::optional<RunOutcome> pending;
  struct PageFault {
    uint32_t pc, address;
  };
  std::optional<PageFault> page_fault;  // stopped at it, not yet replayed
  bool replaying = false;
  struct Access {
    uint32_t address, size;
    bool write;
  };
  std::optional<Access> bad_access;  // of the replayed instruction
  bool faulted_again = false;        // the replayed instruction raised the fault again
  uint64_t replayed_instructions = 0;
  uc_hook replay_watch = 0;
  uint64_t instructions = 0;
  uint64_t run_instructions = 0;
  uint64_t next_fixed_tsc = 0;
  std::function<void(uint32_t)> block_observer;

  uint32_t eax = 0, edx = 0;
  std::optional<std::array<uint8_t, 10>> st0;
  Watchdog watchdog{[this] { uc_emu_stop(uc); }};  // never armed outside execute()

  Impl(Kernel& k, KernelConfig c)
      : kernel(k),
        config(std::move(c)),
        clock(config.real_time),
        trace(config.trace_log ? config.trace_log
                               : std::make_shared<TraceLog>(config.trace_file, config.trace_kept)) {
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK)
      throw std::runtime_error("cannot start the CPU emulator");
    space = std::make_unique<AddressSpace>(uc);
    next_fixed_tsc = config.fixed_tsc.value_or(0);
  }
  ~Impl() override {
    if (first_state) uc_context_free(first_state);
    if (uc) uc_close(uc);  // before the memory it runs on goes
  }

  // ---- registers -------------------------------------------------------
  uint32_t reg(int r) const {
    uint32_t v = 0;
    uc_reg_read(uc, r, &v);
    return v;
  }
  void set_reg(int r, uint32_t v) { uc_reg_write(uc, r, &v); }
  void set_reg16(int r, uint16_t v) { uc_reg_write(uc, r, &v); }

  // An empty x87 stack with the control word of a fresh process.
  void reset_x87() {
    set_reg16(UC_X86_REG_FPCW, 0x037F);
    set_reg16(UC_X86_REG_FPSW, 0);
    set_reg16(UC_X86_REG_FPTAG, 0xFFFF);
  }

  std::optional<std::array<uint8_t, 10>> read_st0() const {
    uint16_t sw = 0, tag = 0;
    uc_reg_read(uc, UC_X86_REG_FPSW, &sw);
    uc_reg_read(uc, UC_X86_REG_FPTAG, &tag);
    unsigned top = (sw >> 11) & 7;
    if (((tag >> (2 * top)) & 3) == 3) return std::nullopt;
    uint8_t raw[16] = {};
    uc_reg_read(uc, UC_X86_REG_FP0 + int(top), raw);
    std::array<uint8_t, 10> out;
    std::memcpy(out.data(), raw, 10);
    return out;
  }

  // ---- memory ----------------------------------------------------------
  void map(uint32_t base, uint32_t size, uint32_t perms) {
    if (!space->map(base, size, perms))
      throw LoadError("cannot map " + hex8(base) + ".." + hex8(base + size - 1));
  }

  bool is_mapped(uint32_t addr, uint32_t n, bool for_write) const override {
    return space->is_mapped(addr, n, for_write);
  }

  // Unchecked copies for mapped ranges; the loader also writes read-only
  // pages with them. An empty copy may come with a null pointer (the data
  // of an empty vector), which memcpy must not be given.
  void copy_out(uint32_t addr, void* data, uint32_t n) const {
    if (n) std::memcpy(data, space->host(addr), n);
  }
  void copy_in(uint32_t addr, const void* data, uint32_t n) {
    if (n == 0) return;
    std::memcpy(space->host(addr), data, n);
    space->mark_written(addr, n);
  }

  std::vector<uint8_t> read(uint32_t addr, uint32_t n) const override {
    if (!is_mapped(addr, n, false)) throw GuestFault("read of unmapped guest memory at " + hex8(addr), addr);
    std::vector<uint8_t> out(n);
    copy_out(addr, out.data(), n);
    return out;
  }

  void write(uint32_t addr, const void* data, uint32_t n) override {
    if (!is_mapped(addr, n, true))
      throw GuestFault("write to unmapped or read-only guest memory at " + hex8(addr), addr);
    copy_in(addr, data, n);
  }

  std::string read_cstr(uint32_t addr, uint32_t max) const override {
    std::string s;
    uint64_t cur = addr;
    for (;;) {
      const AddressSpace::Mapping* m = cur < 0x100000000ull ? space->find(uint32_t(cur)) : nullptr;
      if (!m) throw GuestFault("string runs into unmapped guest memory at " + hex8(uint32_t(cur)), uint32_t(cur));
      uint64_t end = uint64_t(m->base) + m->size;
      for (const uint8_t* p = space->host(uint32_t(cur)); cur < end; ++cur, ++p) {
        if (!*p) return s;
        if (s.size() >= max) throw GuestFault("guest string longer than allowed at " + hex8(addr), addr);
        s.push_back(char(*p));
      }
    }
  }

  // ---- loading ---------------------------------------------------------
  void map_image() {
    for (const PageRun& r : image.pages)
      map(r.base, r.size, (r.read ? UC_PROT_READ : 0) | (r.write ? UC_PROT_WRITE : 0) | (r.exec ? UC_PROT_EXEC : 0));
    for (const Segment& s : image.segments)
      if (s.filesz) copy_in(s.vaddr, image.bytes.data() + s.offset, s.filesz);
  }

  void build_stack(const std::vector<std::string>& argv) {
    map(kStackTop - kStackSize, kStackSize, UC_PROT_READ | UC_PROT_WRITE);
    std::vector<uint32_t> pointers;
    uint32_t sp = kStackTop;
    for (auto it = argv.rbegin(); it != argv.rend(); ++it) {
      sp -= uint32_t(it->size() + 1);
      copy_in(sp, it->c_str(), uint32_t(it->size() + 1));
      pointers.insert(pointers.begin(), sp);
    }
    // [esp] = argc, then the pointers and a null; esp itself 16-byte aligned.
    std::vector<uint32_t> words;
    words.push_back(uint32_t(argv.size()));
    words.insert(words.end(), pointers.begin(), pointers.end());
    words.push_back(0);
    sp = ((sp - uint32_t(words.size() * 4)) & ~15u) - (config.initial_stack_skew & 12u);
    copy_in(sp, words.data(), uint32_t(words.size() * 4));
    initial_esp = sp;
    call_stack_top = (sp - 64) & ~15u;
  }

  void map_stop_page() {
    map(kStopPage, kPage, UC_PROT_READ | UC_PROT_EXEC);
    std::vector<uint8_t> code(kPage, kHlt);
    code[0] = kIret;
    copy_in(kStopPage, code.data(), kPage);
  }

  // Finds the screened instructions. The emulator stops in front of each
  // one it cannot translate, and at the return address of call(): it must
  // not even translate the block holding such an instruction. (At every
  // start the emulator translates anew the code at each of its stops, so
  // there are no more stops than needed. Only at mapped addresses: a stop
  // on an unmapped page makes the emulator raise a page fault of its own.)
  // The others are caught by a hook at their address, just before they run.
  void screen_code() {
    std::vector<uint64_t> exits = {kReturnAddress};
    for (size_t i = 0; i < image.pages.size();) {
      if (!image.pages[i].exec) {
        ++i;
        continue;
      }
      // Adjacent executable runs are screened as one: an instruction may
      // run over from one into the next.
      uint32_t base = image.pages[i].base;
      uint64_t end = uint64_t(base) + image.pages[i].size;
      for (++i; i < image.pages.size() && image.pages[i].exec && image.pages[i].base == end; ++i)
        end += image.pages[i].size;
      for (uint32_t a : screened_starts(space->host(base), uint32_t(end - base), base)) {
        screened[a] = *screen_instruction(space->host(a), uint32_t(end - a));
        if (screened[a].kind == ScreenedInstruction::Untranslatable) exits.push_back(a);
      }
    }
    if (uc_ctl_exits_enable(uc) != UC_ERR_OK || uc_ctl_set_exits(uc, exits.data(), exits.size()) != UC_ERR_OK)
      throw std::runtime_error("cannot set the emulator's stops");
  }

  // ---- hooks -----------------------------------------------------------
  void add_hook(int type, void* cb, uint64_t begin = 1, uint64_t end = 0) {
    uc_hook h;
    if (uc_hook_add(uc, &h, type, cb, this, begin, end) != UC_ERR_OK)
      throw std::runtime_error("cannot install an emulator hook");
  }

  void add_insn_hook(void* cb, int insn) {
    uc_hook h;
    if (uc_hook_add(uc, &h, UC_HOOK_INSN, cb, this, 1, 0, insn) != UC_ERR_OK)
      throw std::runtime_error("cannot install an emulator hook");
  }

  void install_hooks() {
    add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt));
    add_hook(UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&on_bad_memory));
    add_hook(UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&on_bad_memory));
    add_hook(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&on_invalid_insn));
    // Port I/O and the fast system entries are not how this system is
    // reached: they end the run instead of passing silently. (The emulator
    // lets port I/O through even at the user privilege level.)
    add_insn_hook(reinterpret_cast<void*>(&on_port_in), UC_X86_INS_IN);
    add_insn_hook(reinterpret_cast<void*>(&on_port_out), UC_X86_INS_OUT);
    add_insn_hook(reinterpret_cast<void*>(&on_fast_entry), UC_X86_INS_SYSENTER);
    add_insn_hook(reinterpret_cast<void*>(&on_fast_entry), UC_X86_INS_SYSCALL);
    if (config.count_instructions || config.instruction_limit)
      add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(&on_instruction));
    if (block_observer) add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block));
    for (const auto& [address, s] : screened)
      if (s.kind != ScreenedInstruction::Untranslatable)
        add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(&on_screened), address, address);
    // A hook on an address fires only where an instruction starts there, so
    // 0F 31 pairs inside other instructions never reach on_rdtsc.
    for (const Segment& s : image.segments) {
      if (!s.exec || s.filesz < 2) continue;
      const uint8_t* b = image.bytes.data() + s.offset;
      for (uint32_t i = 0; i + 1 < s.filesz; ++i)
        if (b[i] == 0x0F && b[i + 1] == 0x31)
          add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(&on_rdtsc), s.vaddr + i, s.vaddr + i);
    }
  }

  static void on_interrupt(uc_engine*, uint32_t intno, void* self) {
    auto* k = static_cast<Impl*>(self);
    if (k->replaying) {
      k->faulted_again = true;  // the replayed instruction faulted again, as it must
      k->end_replay();
    } else if (intno == kSystemCallVector) {
      k->dispatch();
    } else if (intno == kPageFaultVector) {
      // The processor's own: `int $0x0e` is screened, its fault comes first.
      k->stop_at_page_fault();
    } else if (intno == kProtectionVector) {
      uint32_t pc = k->reg(UC_X86_REG_EIP);
      k->fault(FaultKind::GeneralProtection, pc, pc, "general protection by `" + k->instruction_at(pc) + "`");
    } else {
      k->interrupt_fault(intno);
    }
  }

  static bool on_bad_memory(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* self) {
    auto* k = static_cast<Impl*>(self);
    FaultKind kind = FaultKind::UnmappedRead;
    switch (type) {
      case UC_MEM_WRITE_UNMAPPED: kind = FaultKind::UnmappedWrite; break;
      case UC_MEM_FETCH_UNMAPPED: kind = FaultKind::UnmappedFetch; break;
      case UC_MEM_WRITE_PROT: kind = FaultKind::WriteProtected; break;
      case UC_MEM_FETCH_PROT:  // the emulator maps all memory; only a mapping makes it the guest's
        kind = k->space->find(uint32_t(address)) ? FaultKind::FetchProtected : FaultKind::UnmappedFetch;
        break;
      default: break;
    }
    uint32_t pc = (kind == FaultKind::UnmappedFetch || kind == FaultKind::FetchProtected)
                      ? uint32_t(address)
                      : k->reg(UC_X86_REG_EIP);
    k->fault(kind, uint32_t(address), pc);
    return false;
  }

  void port_io_fault(uint32_t pc, uint32_t port) {
    char what[32];
    std::snprintf(what, sizeof what, "port I/O (port 0x%x)", port);
    fault(FaultKind::GeneralProtection, pc, pc, what + std::string(" by `") + instruction_at(pc) + "`");
  }

  // Port I/O is screened; should the emulator get to one all the same, it
  // still ends the run (eip is then only the start of its block).
  static uint32_t on_port_in(uc_engine*, uint32_t port, int, void* self) {
    auto* k = static_cast<Impl*>(self);
    k->port_io_fault(k->reg(UC_X86_REG_EIP), port);
    return 0;
  }

  static void on_port_out(uc_engine*, uint32_t port, int, uint32_t, void* self) {
    auto* k = static_cast<Impl*>(self);
    k->port_io_fault(k->reg(UC_X86_REG_EIP), port);
  }

  static void on_fast_entry(uc_engine*, void* self) {
    auto* k = static_cast<Impl*>(self);
    uint32_t pc = k->reg(UC_X86_REG_EIP);
    k->fault(FaultKind::InvalidInstruction, pc, pc,
             "invalid instruction `" + k->instruction_at(pc) + "` (not how this system is called)");
  }

  // ud2 is what code built to trap on undefined behaviour executes there.
  // int1 comes here too, at the user privilege level: it is the debug trap.
  static bool on_invalid_insn(uc_engine*, void* self) {
    auto* k = static_cast<Impl*>(self);
    uint32_t pc = k->reg(UC_X86_REG_EIP);
    uint8_t op[2] = {};
    if (k->is_mapped(pc, 2, false)) k->copy_out(pc, op, 2);
    if (op[0] == kInt1) {
      k->fault(FaultKind::Interrupt, pc, pc, "interrupt 0x1 (debug trap, int1)");
    } else if (op[0] == 0x0F && op[1] == 0x0B) {
      k->fault(FaultKind::InvalidInstruction, pc, pc, "invalid instruction (ud2: undefined-behaviour trap)");
    } else {
      k->fault(FaultKind::InvalidInstruction, pc, pc, "invalid instruction `" + k->instruction_at(pc) + "`");
    }
    return false;
  }

  static void on_instruction(uc_engine*, uint64_t address, uint32_t, void* self) {
    auto* k = static_cast<Impl*>(self);
    if (k->replaying) {
      // Counted when it first ran. A second instruction means the replayed
      // one did not fault again: the replay ends there.
      if (++k->replayed_instructions > 1) k->end_replay();
      return;
    }
    ++k->instructions;
    if (k->config.instruction_limit && ++k->run_instructions > k->config.instruction_limit)
      k->fault(FaultKind::InstructionLimit, uint32_t(address), uint32_t(address));
  }

  static void on_block(uc_engine*, uint64_t address, uint32_t, void* self) {
    auto* k = static_cast<Impl*>(self);
    if (!k->replaying) k->block_observer(uint32_t(address));
  }

  static void on_screened(uc_engine*, uint64_t address, uint32_t, void* self) {
    auto* k = static_cast<Impl*>(self);
    if (!k->replaying) k->screened_fault(uint32_t(address), k->screened.at(uint32_t(address)));
  }

  static void on_rdtsc(uc_engine*, uint64_t address, uint32_t, void* self) {
    auto* k = static_cast<Impl*>(self);
    uint64_t v = k->config.fixed_tsc ? k->next_fixed_tsc++ : __rdtsc();
    k->set_reg(UC_X86_REG_EAX, uint32_t(v));
    k->set_reg(UC_X86_REG_EDX, uint32_t(v >> 32));
    k->set_reg(UC_X86_REG_EIP, uint32_t(address) + 2);
  }

  // ---- faults ----------------------------------------------------------
  std::string where(uint32_t pc) const { return "pc " + hex8(pc) + " in " + image.describe(pc); }
  std::string at_insn(uint32_t pc) const { return " at " + hex8(pc) + " (in " + image.describe(pc) + ")"; }

  // `what` names the instruction or interrupt (InvalidInstruction: plain
  // "invalid instruction" when empty), the time limit or the registers.
  void fault(FaultKind kind, uint32_t address, uint32_t pc, const std::string& what = {}) {
    if (pending) return;  // the first fault of a run is the one reported
    RunOutcome o;
    o.stop = Stop::Fault;
    o.fault = kind;
    o.fault_address = address;
    o.pc = pc;
    std::string at = " at " + hex8(address) + " (" + where(pc) + ")";
    switch (kind) {
      case FaultKind::UnmappedRead: o.message = "fault: read of unmapped memory" + at; break;
      case FaultKind::UnmappedWrite: o.message = "fault: write to unmapped memory" + at; break;
      case FaultKind::UnmappedFetch:
        o.message = "fault: execution of unmapped memory at " + hex8(address) + " (" + where(pc) + ")";
        break;
      case FaultKind::WriteProtected: o.message = "fault: write to read-only memory" + at; break;
      case FaultKind::FetchProtected: o.message = "fault: execution of non-executable memory" + at; break;
      case FaultKind::InvalidInstruction:
        o.message = "fault: " + (what.empty() ? "invalid instruction" : what) + at_insn(pc);
        break;
      case FaultKind::Interrupt:
      case FaultKind::GeneralProtection: o.message = "fault: " + what + at_insn(pc); break;
      case FaultKind::InstructionLimit:
        o.message = "fault: instruction limit of " + std::to_string(config.instruction_limit) +
                    " reached (" + where(pc) + ")";
        break;
      case FaultKind::TimeLimit: o.message = "fault: time limit of " + what + " s exceeded (" + where(pc) + ")"; break;
      case FaultKind::CallingConvention:
        o.message = "fault: " + what + " not preserved across the call (" + where(pc) + ")";
        break;
      case FaultKind::None: break;
    }
    pending = o;
    uc_emu_stop(uc);
  }

  // The instruction at pc as text, from the bytes readable there.
  std::string instruction_at(uint32_t pc) const {
    uint8_t bytes[15];
    uint32_t n = 0;
    while (n < sizeof bytes && is_mapped(pc + n, 1, false)) copy_out(pc + n, &bytes[n], 1), ++n;
    return instruction_text(bytes, n, pc);
  }

  // Traps leave eip past the instruction: int3 and into are one byte long.
  void interrupt_fault(uint32_t intno) {
    uint32_t pc = reg(UC_X86_REG_EIP);
    uint8_t before = 0;
    if (pc && is_mapped(pc - 1, 1, false)) copy_out(pc - 1, &before, 1);
    if ((intno == kBreakpointVector && before == kInt3) || (intno == kOverflowVector && before == kInto)) pc -= 1;
    char what[64];
    std::snprintf(what, sizeof what, "interrupt 0x%x (%s)", intno, interrupt_name(intno));
    fault(FaultKind::Interrupt, pc, pc, what);
  }

  // The emulator stopped in front of a screened instruction, or a hook
  // caught one about to run.
  void screened_fault(uint32_t pc, const ScreenedInstruction& s) {
    if (s.kind == ScreenedInstruction::Untranslatable)
      return fault(FaultKind::InvalidInstruction, pc, pc, "invalid instruction (" + s.what + ")");
    if (s.kind == ScreenedInstruction::PortIO) return port_io_fault(pc, s.port.value_or(reg(UC_X86_REG_DX) & 0xFFFF));
    char what[64];
    std::snprintf(what, sizeof what, "interrupt 0x%x (%s)", s.vector, interrupt_name(s.vector));
    fault(FaultKind::Interrupt, pc, pc, what);
  }

  // The page fault leaves eip at the faulting instruction and every
  // register as before it; the run stops there and the instruction is
  // replayed once it has.
  void stop_at_page_fault() {
    if (pending || page_fault) return;
    page_fault = PageFault{reg(UC_X86_REG_EIP), reg(UC_X86_REG_CR2)};
    uc_emu_stop(uc);
  }

  // Runs the faulting instruction once more, watching its memory accesses:
  // the first one the guest may not make is the bad one; none while the
  // fault comes again means the fault was in fetching the instruction.
  // The replay ends with the instruction, and the run's time limit holds
  // for it as for the rest. The watch is removed while the emulator still
  // runs, and the page translations made under it dropped: with a memory
  // hook present every access takes the slow path. (Not the translated
  // code: emptying that cache makes the emulator touch all of its
  // gibibyte.) False when the instruction did not fault again.
  bool replay_page_fault() {
    PageFault f = *page_fault;
    page_fault.reset();
    if (pending) return true;
    bad_access.reset();
    faulted_again = false;
    replayed_instructions = 0;
    replaying = true;
    if (uc_hook_add(uc, &replay_watch, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&on_replayed_access), this, 1, 0) != UC_ERR_OK)
      throw std::runtime_error("cannot install an emulator hook");
    uc_emu_start(uc, f.pc, 0, 0, 0);  // (the end address: the emulator's stops)
    end_replay();
    space->flush_translations();
    replaying = false;
    set_reg(UC_X86_REG_EIP, f.pc);
    if (bad_access) {
      // The first byte the access may not touch: where it starts, or where
      // the next page starts when it runs into a bad one.
      const Access& a = *bad_access;
      uint32_t at = is_mapped(a.address, 1, a.write) ? uint32_t(page_up(uint64_t(a.address) + 1)) : a.address;
      if (!a.write) fault(FaultKind::UnmappedRead, at, f.pc);
      else fault(space->find(at) ? FaultKind::WriteProtected : FaultKind::UnmappedWrite, at, f.pc);
      return true;
    }
    if (faulted_again) fault(FaultKind::UnmappedFetch, f.address, f.pc);
    return faulted_again;
  }

  void end_replay() {
    if (replay_watch) uc_hook_del(uc, replay_watch);
    replay_watch = 0;
    uc_emu_stop(uc);
  }

  static void on_replayed_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
    auto* k = static_cast<Impl*>(self);
    bool write = type == UC_MEM_WRITE;
    if (k->bad_access || k->space->is_mapped(uint32_t(address), uint32_t(size), write)) return;
    k->bad_access = Access{uint32_t(address), uint32_t(size), write};
    k->end_replay();
  }

  // ---- system calls ----------------------------------------------------
  void dispatch() {
    static const int kSlots[6] = {UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                  UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
    SyscallArgs a;
    a.nr = reg(UC_X86_REG_EAX);
    for (int i = 0; i < 6; ++i) a.slot[i] = reg(kSlots[i]);
    TraceRecord rec;
    rec.time_us = clock.now_us();
    rec.nr = a.nr;
    std::copy(a.slot, a.slot + 6, rec.slot);
    auto it = table.find(a.nr);
    if (it == table.end()) {
      rec.result = kENOSYS;
      rec.name = "unknown";
    } else {
      rec.served = true;
      rec.name = it->second.name;
      rec.result = kernel.serve(it->second, a);
      // A call that ended at the run's time limit (a sleep, a wait, a
      // frame's drawing) ends the run there.
      if (passed(clock.deadline())) uc_emu_stop(uc);
    }
    set_reg(UC_X86_REG_EAX, uint32_t(rec.result));
    trace->add(rec);
    if (config.trace_echo) std::cerr << TraceLog::line(rec) << std::endl;
  }

  // ---- running ---------------------------------------------------------
  void fresh_registers(uint32_t esp, uint32_t eip) {
    for (int r : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                  UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP})
      set_reg(r, 0);
    set_reg(UC_X86_REG_ESP, esp);
    set_reg(UC_X86_REG_EIP, eip);
    set_reg(UC_X86_REG_EFLAGS, 0x2);  // direction flag clear
    reset_x87();
  }

  // The emulator does not forget a fault it handed to the stand-in: the
  // next page or protection fault would then be reported as a double
  // fault, and a third as nothing at all. After a fault the CPU goes back
  // to its state from before the first run, which only a fault could have
  // changed in this way (the next run or call sets every register it needs).
  void recover_from_fault(const RunOutcome& o) {
    if (o.stop == Stop::Fault && uc_context_restore(uc, first_state) != UC_ERR_OK)
      throw std::runtime_error("cannot restore the CPU state");
  }

  // After a cdecl call returns, the callee-saved registers hold what the
  // caller left in them and esp points at the arguments again.
  RunOutcome check_callee_saved(const RunOutcome& returned, uint32_t frame) {
    std::string broken;
    auto add = [&broken](const char* name) { broken += (broken.empty() ? "" : ", ") + std::string(name); };
    for (const CallerJunk& j : kCallerJunk)
      if (j.saved_name && reg(j.reg) != j.value) add(j.saved_name);
    if (reg(UC_X86_REG_ESP) != frame) add("esp");
    if (broken.empty()) return returned;
    fault(FaultKind::CallingConvention, reg(UC_X86_REG_EIP), reg(UC_X86_REG_EIP), broken);
    return *pending;
  }

  // Runs from begin until a fault, an exit, or, with a return address,
  // the return there.
  RunOutcome execute(uint32_t begin, std::optional<uint32_t> return_address) {
    pending.reset();
    run_instructions = 0;
    bool limited = config.wall_time_limit_s > 0;
    if (limited) {
      std::chrono::duration<double> limit(config.wall_time_limit_s);
      watchdog.arm(limit);
      // Real-time sleeps and the drawing of a frame end at the same moment.
      clock.set_deadline(std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
    }
    uc_err err = uc_emu_start(uc, begin, 0, 0, 0);
    bool page_fault_repeated = !page_fault || replay_page_fault();
    bool timed_out = limited && (watchdog.disarm() || passed(clock.deadline()));
    clock.set_deadline(std::nullopt);
    uint32_t pc = reg(UC_X86_REG_EIP);
    if (pending) return *pending;
    if (err != UC_ERR_OK) {
      fault(FaultKind::InvalidInstruction, pc, pc);
      pending->message = "fault: " + std::string(uc_strerror(err)) + " (" + where(pc) + ")";
      return *pending;
    }
    if (pc == return_address) {
      RunOutcome o;
      o.stop = Stop::Returned;
      o.pc = pc;
      return o;
    }
    if (timed_out) {
      char s[32];
      std::snprintf(s, sizeof s, "%g", config.wall_time_limit_s);
      fault(FaultKind::TimeLimit, pc, pc, s);
      return *pending;
    }
    if (auto it = screened.find(pc); it != screened.end()) {
      screened_fault(pc, it->second);
      return *pending;
    }
    if (!page_fault_repeated) {
      fault(FaultKind::Interrupt, pc, pc, "interrupt 0xe (page fault, not repeated)");
      return *pending;
    }
    // The emulator stops by itself only at its stop addresses.
    fault(FaultKind::InvalidInstruction, pc, pc, "execution stopped");
    return *pending;
  }
};

Kernel::Kernel(KernelConfig config) : impl_(std::make_unique<Impl>(*this, std::move(config))) {}
Kernel::~Kernel() = default;

void Kernel::load(const std::string& elf_path, const std::vector<std::string>& argv) {
  if (impl_->loaded) throw LoadError(elf_path + ": a program is already loaded");
  impl_->image = ElfImage::read_file(elf_path);
  for (const Segment& s : impl_->image.segments)
    if (in_reserved_area(s))
      throw LoadError(elf_path + ": load segment at " + hex8(s.vaddr) +
                      " overlaps the stand-in's stack, scratch area or last page");
  if (!arguments_fit(argv)) throw LoadError(elf_path + ": arguments too long for the stack");
  impl_->map_image();
  impl_->build_stack(argv);
  impl_->map_stop_page();
  impl_->space->seal();
  enter_user_mode(impl_->uc, *impl_->space, kStopPage, kReturnAddress);
  impl_->screen_code();
  impl_->install_hooks();
  impl_->fresh_registers(impl_->initial_esp, impl_->image.entry);
  if (uc_context_alloc(impl_->uc, &impl_->first_state) != UC_ERR_OK ||
      uc_context_save(impl_->uc, impl_->first_state) != UC_ERR_OK)
    throw std::runtime_error("cannot save the CPU state");
  impl_->loaded = true;
}

RunOutcome Kernel::run() {
  if (!impl_->loaded) throw std::logic_error("Kernel::run before load");
  impl_->fresh_registers(impl_->initial_esp, impl_->image.entry);
  RunOutcome o = impl_->execute(impl_->image.entry, std::nullopt);
  impl_->recover_from_fault(o);
  for (auto& s : services_) s->after_run(*this);
  return o;
}

RunOutcome Kernel::call(uint32_t function, const std::vector<uint32_t>& args) {
  if (!impl_->loaded) throw std::logic_error("Kernel::call before load");
  Impl& k = *impl_;
  // Arguments start on a 16-byte boundary; the return address sits below.
  uint32_t frame = (k.call_stack_top - uint32_t(args.size() * 4)) & ~15u;
  k.copy_in(frame, args.data(), uint32_t(args.size() * 4));
  uint32_t ret = kReturnAddress;
  k.copy_in(frame - 4, &ret, 4);
  k.fresh_registers(frame - 4, function);
  for (const CallerJunk& j : kCallerJunk) k.set_reg(j.reg, j.value);
  RunOutcome o = k.execute(function, kReturnAddress);
  if (o.stop == Stop::Returned) o = k.check_callee_saved(o, frame);
  k.eax = k.reg(UC_X86_REG_EAX);
  k.edx = k.reg(UC_X86_REG_EDX);
  k.st0 = k.read_st0();
  k.recover_from_fault(o);
  return o;
}

uint32_t Kernel::last_eax() const { return impl_->eax; }
uint32_t Kernel::last_edx() const { return impl_->edx; }
std::optional<std::array<uint8_t, 10>> Kernel::last_st0() const { return impl_->st0; }

uint32_t Kernel::initial_stack_pointer() const { return impl_->initial_esp; }

GuestMemory& Kernel::memory() { return *impl_; }
const GuestMemory& Kernel::memory() const { return *impl_; }
const ElfImage& Kernel::image() const { return impl_->image; }
Clock& Kernel::clock() { return impl_->clock; }
const KernelConfig& Kernel::config() const { return impl_->config; }

uint32_t Kernel::alloc_scratch(uint32_t n) {
  Impl& k = *impl_;
  uint64_t size = std::max<uint64_t>(page_up(n), kPage);
  uint64_t base = uint64_t(k.scratch_next) + kPage;  // unmapped guard page before
  if (base + size > kScratchEnd) throw std::runtime_error("scratch memory exhausted");
  k.map(uint32_t(base), uint32_t(size), UC_PROT_READ | UC_PROT_WRITE);
  k.scratch_next = uint32_t(base + size);  // the next guard page follows directly
  return uint32_t(base + size - n);
}

// All of the service's calls or none: a call served already, or listed
// twice, fails the whole registration.
void Kernel::add_service(std::unique_ptr<Service> s) {
  std::map<uint32_t, SyscallEntry> calls;
  for (SyscallEntry& e : s->calls()) {
    auto listed = calls.find(e.nr);
    const SyscallEntry* had = listed != calls.end() ? &listed->second : handler(e.nr);
    if (had)
      throw std::logic_error("service " + std::string(s->name()) + " registers call " +
                             std::to_string(e.nr) + " as " + e.name +
                             ", but it is registered already, as " + had->name);
    calls.emplace(e.nr, std::move(e));
  }
  impl_->table.merge(calls);
  services_.push_back(std::move(s));
}

// Exceptions must not cross the emulator's C frames: every failure of a
// handler becomes a negative result for the guest.
int32_t Kernel::serve(const SyscallEntry& e, const SyscallArgs& a) {
  SyscallFn fn = e.fn;  // the handler may replace its own table entry
  try {
    return fn(*this, a);
  } catch (const GuestFault&) {
    return kEFAULT;
  } catch (const std::exception& ex) {
    std::cerr << "vyros-run: call " << a.nr << " (" << e.name << ") failed: " << ex.what() << std::endl;
    return kEIO;
  } catch (...) {
    return kEIO;
  }
}

void Kernel::override_call(uint32_t nr, SyscallFn fn, const char* name) {
  impl_->table[nr] = SyscallEntry{nr, name, std::move(fn)};
}

const SyscallEntry* Kernel::handler(uint32_t nr) const {
  auto it = impl_->table.find(nr);
  return it == impl_->table.end() ? nullptr : &it->second;
}

void Kernel::request_exit(int32_t status) {
  if (impl_->pending) return;
  RunOutcome o;
  o.stop = Stop::Exited;
  o.exit_status = status;
  o.pc = impl_->reg(UC_X86_REG_EIP);
  impl_->pending = o;
  uc_emu_stop(impl_->uc);
}

const std::vector<TraceRecord>& Kernel::trace() const { return impl_->trace->kept(); }

std::vector<TraceRecord> Kernel::trace_of(uint32_t nr) const {
  std::vector<TraceRecord> out;
  for (const TraceRecord& r : impl_->trace->kept())
    if (r.nr == nr) out.push_back(r);
  return out;
}

void Kernel::write_trace(std::ostream& out) const {
  for (const TraceRecord& r : impl_->trace->kept()) out << TraceLog::line(r) << '\n';
}

bool Kernel::finish_trace(std::string* error) { return impl_->trace->finish(error); }

class Kernel::Snapshot {
 public:
  Snapshot(uc_engine* uc, const Clock& c, uint64_t tsc) : clock(c), next_fixed_tsc(tsc) {
    if (uc_context_alloc(uc, &context) != UC_ERR_OK || uc_context_save(uc, context) != UC_ERR_OK)
      throw std::runtime_error("cannot save the CPU state");
  }
  ~Snapshot() { uc_context_free(context); }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  struct Contents {
    uint32_t base;
    std::vector<uint8_t> bytes;
  };
  uc_context* context = nullptr;
  std::vector<Contents> memory;  // each writable mapping
  Clock clock;
  uint64_t next_fixed_tsc;
};

std::shared_ptr<const Kernel::Snapshot> Kernel::snapshot() {
  Impl& k = *impl_;
  auto s = std::make_shared<Snapshot>(k.uc, k.clock, k.next_fixed_tsc);
  k.space->take_written_pages([](uint32_t) {});  // from here on, writes are marked
  for (const AddressSpace::Mapping& m : k.space->mappings())
    if (m.perms & UC_PROT_WRITE) {
      const uint8_t* bytes = k.space->host(m.base);
      s->memory.push_back({m.base, std::vector<uint8_t>(bytes, bytes + m.size)});
    }
  return s;
}

void Kernel::restore(const Snapshot& s) {
  Impl& k = *impl_;
  k.space->take_written_pages([&](uint32_t page) {
    for (const Snapshot::Contents& c : s.memory)
      if (page >= c.base && page - c.base < c.bytes.size())
        std::memcpy(k.space->host(page), c.bytes.data() + (page - c.base), kPage);
  });
  uc_context_restore(k.uc, s.context);
  k.clock = s.clock;
  k.next_fixed_tsc = s.next_fixed_tsc;
  k.pending.reset();
}

void Kernel::observe_blocks(std::function<void(uint32_t)> f) { impl_->block_observer = std::move(f); }

uint64_t Kernel::instructions_executed() const { return impl_->instructions; }
void Kernel::reset_instruction_count() { impl_->instructions = 0; }

}  // namespace vyros
