// Faults: the one-line report that ends a run, and the replay of a page
// fault that finds out which access of the instruction was the bad one.
#include <cstdio>

#include "instruction_text.h"
#include "kernel_impl.h"

namespace vyros {
namespace {

constexpr uint32_t kBreakpointVector = 3, kOverflowVector = 4;
constexpr uint8_t kInt3 = 0xCC, kInto = 0xCE;

// Vector 8, the double fault, never reaches the guest: an `int $8` is a
// software interrupt like any other.
const char* interrupt_name(uint32_t intno) {
  switch (intno) {
    case 0: return "divide error";
    case 1: return "debug";
    case 3: return "breakpoint";
    case 4: return "overflow";
    case 5: return "bound range";
    case 6: return "invalid opcode";
    case 7: return "no math coprocessor";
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

std::string interrupt_text(uint32_t intno) {
  char what[64];
  std::snprintf(what, sizeof what, "interrupt 0x%x (%s)", intno, interrupt_name(intno));
  return what;
}

}  // namespace

std::string Kernel::Impl::where(uint32_t pc) const {
  return "pc " + hex8(pc) + " in " + image.describe(pc);
}

std::string Kernel::Impl::at_insn(uint32_t pc) const {
  return " at " + hex8(pc) + " (in " + image.describe(pc) + ")";
}

// `what` names the instruction or interrupt (InvalidInstruction: plain
// "invalid instruction" when empty), the time limit or the registers.
void Kernel::Impl::fault(FaultKind kind, uint32_t address, uint32_t pc, const std::string& what,
                         uint32_t vector) {
  if (pending) return;  // the first fault of a run is the one reported
  RunOutcome o;
  o.stop = Stop::Fault;
  o.fault = kind;
  o.fault_address = address;
  o.pc = pc;
  o.vector = vector;
  std::string at = " at " + hex8(address) + " (" + where(pc) + ")";
  switch (kind) {
    case FaultKind::UnmappedRead: o.message = "fault: read of unmapped memory" + at; break;
    case FaultKind::UnmappedWrite: o.message = "fault: write to unmapped memory" + at; break;
    case FaultKind::UnmappedFetch: o.message = "fault: execution of unmapped memory" + at; break;
    case FaultKind::WriteProtected: o.message = "fault: write to read-only memory" + at; break;
    case FaultKind::FetchProtected:
      o.message = "fault: execution of non-executable memory" + at;
      break;
    case FaultKind::InvalidInstruction:
      o.message = "fault: " + (what.empty() ? "invalid instruction" : what) + at_insn(pc);
      break;
    case FaultKind::Interrupt:
    case FaultKind::GeneralProtection: o.message = "fault: " + what + at_insn(pc); break;
    case FaultKind::InstructionLimit:
      o.message = "fault: instruction limit of " + std::to_string(config.instruction_limit) +
                  " reached (" + where(pc) + ")";
      break;
    case FaultKind::TimeLimit:
      o.message = "fault: time limit of " + what + " s exceeded (" + where(pc) + ")";
      break;
    case FaultKind::CallingConvention:
      o.message = "fault: " + what + " not preserved across the call (" + where(pc) + ")";
      break;
    case FaultKind::Deadlock: o.message = deadlock_message(what); break;
    case FaultKind::Killed: o.message = "fault: " + what + " (" + where(pc) + ")"; break;
    case FaultKind::OutputLimit:  // not a guest fault: run_loop.cpp stops the run itself
    case FaultKind::None: break;
  }
  pending = o;
  tell_run_ending(o);
  uc_emu_stop(uc);
}

// The instruction at pc as text, from the bytes readable there.
std::string Kernel::Impl::instruction_at(uint32_t pc) const {
  uint8_t bytes[15];
  uint32_t n = 0;
  while (n < sizeof bytes && is_mapped(pc + n, 1, false)) copy_out(pc + n, &bytes[n], 1), ++n;
  return instruction_text(bytes, n, pc);
}

// Traps leave eip past the instruction: int3 and into are one byte long.
void Kernel::Impl::interrupt_fault(uint32_t intno) {
  uint32_t pc = reg(UC_X86_REG_EIP);
  uint8_t before = 0;
  if (pc && is_mapped(pc - 1, 1, false)) copy_out(pc - 1, &before, 1);
  if ((intno == kBreakpointVector && before == kInt3) ||
      (intno == kOverflowVector && before == kInto))
    pc -= 1;
  fault(FaultKind::Interrupt, pc, pc, interrupt_text(intno), intno);
}

void Kernel::Impl::port_io_fault(uint32_t pc, uint32_t port) {
  char what[32];
  std::snprintf(what, sizeof what, "port I/O (port 0x%x)", port);
  fault(FaultKind::GeneralProtection, pc, pc,
        what + std::string(" by `") + instruction_at(pc) + "`");
}

// The emulator stopped in front of a screened instruction, or a hook
// caught one about to run.
void Kernel::Impl::screened_fault(uint32_t pc, const ScreenedInstruction& s) {
  if (s.kind == ScreenedInstruction::Untranslatable)
    return fault(FaultKind::InvalidInstruction, pc, pc, "invalid instruction (" + s.what + ")");
  if (s.kind == ScreenedInstruction::PortIO)
    return port_io_fault(pc, s.port.value_or(reg(UC_X86_REG_DX) & 0xFFFF));
  if (s.kind == ScreenedInstruction::Iret)
    return fault(FaultKind::GeneralProtection, pc, pc,
                 "iret into virtual-8086 mode or I/O privilege by `" + instruction_at(pc) + "`");
  fault(FaultKind::Interrupt, pc, pc, interrupt_text(s.vector), s.vector);
}

// The page fault leaves eip at the faulting instruction and every
// register as before it; the run stops there and the instruction is
// replayed once it has.
void Kernel::Impl::stop_at_page_fault() {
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
bool Kernel::Impl::replay_page_fault() {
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
    uint32_t at =
        is_mapped(a.address, 1, a.write) ? uint32_t(page_up(uint64_t(a.address) + 1)) : a.address;
    if (!a.write)
      fault(FaultKind::UnmappedRead, at, f.pc);
    else
      fault(space->find(at) ? FaultKind::WriteProtected : FaultKind::UnmappedWrite, at, f.pc);
    return true;
  }
  if (faulted_again) fault(FaultKind::UnmappedFetch, f.address, f.pc);
  return faulted_again;
}

void Kernel::Impl::end_replay() {
  if (replay_watch) uc_hook_del(uc, replay_watch);
  replay_watch = 0;
  uc_emu_stop(uc);
}

void Kernel::Impl::on_replayed_access(uc_engine*, uc_mem_type type, uint64_t address, int size,
                                      int64_t, void* self) {
  auto* k = static_cast<Impl*>(self);
  bool write = type == UC_MEM_WRITE;
  if (k->bad_access || k->space->is_mapped(uint32_t(address), uint32_t(size), write)) return;
  k->bad_access = Access{uint32_t(address), uint32_t(size), write};
  k->end_replay();
}

}  // namespace vyros
