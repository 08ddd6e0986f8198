// The hooks through which the emulator tells the stand-in what the guest
// does: system calls and other interrupts, bad memory accesses, port I/O,
// invalid instructions, and the instructions it watches (counting, block
// coverage, screened instructions, rdtsc).
#include <x86intrin.h>

#include "kernel_impl.h"

namespace vyros {
namespace {

constexpr uint32_t kProtectionVector = 13, kPageFaultVector = 14, kSystemCallVector = 0x80;
constexpr uint8_t kInt1 = 0xF1;
constexpr size_t kMaxHookRanges = 64;

}  // namespace

uc_hook Kernel::Impl::add_hook(int type, void* cb, uint64_t begin, uint64_t end) {
  uc_hook h;
  if (uc_hook_add(uc, &h, type, cb, this, begin, end) != UC_ERR_OK)
    throw std::runtime_error("cannot install an emulator hook");
  return h;
}

void Kernel::Impl::add_insn_hook(void* cb, int insn) {
  uc_hook h;
  if (uc_hook_add(uc, &h, UC_HOOK_INSN, cb, this, 1, 0, insn) != UC_ERR_OK)
    throw std::runtime_error("cannot install an emulator hook");
}

void find_rdtsc(const uint8_t* code, uint32_t size, uint32_t base, std::vector<uint32_t>& found) {
  for (uint32_t i = 0; i + 1 < size; ++i)
    if (code[i] == 0x0F && code[i + 1] == 0x31) found.push_back(base + i);
}

void Kernel::Impl::install_hooks() {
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
  // Each hook costs the emulator memory and a look at every instruction it
  // translates: a program with many screened instructions gets a few hooks
  // over ranges, whose callbacks pass over the addresses between.
  // (The untranslatable ones among them are stops: the emulator never
  // gets to run them.)
  for (auto [first, last] : covering_ranges(screened.starts(), kMaxHookRanges))
    add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(&on_screened), first, last);
  // A hook on an address fires only where an instruction starts there, so
  // 0F 31 pairs inside other instructions never reach on_rdtsc.
  std::vector<uint32_t> rdtsc;
  for (const Segment& s : image.segments)
    if (s.exec) find_rdtsc(image.bytes.data() + s.offset, s.filesz, s.vaddr, rdtsc);
  std::sort(rdtsc.begin(), rdtsc.end());
  for (auto [first, last] : covering_ranges(rdtsc, kMaxHookRanges))
    add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(&on_rdtsc), first, last);
}

void Kernel::Impl::on_interrupt(uc_engine*, uint32_t intno, void* self) {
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
    k->fault(FaultKind::GeneralProtection, pc, pc,
             "general protection by `" + k->instruction_at(pc) + "`");
  } else {
    k->interrupt_fault(intno);
  }
}

bool Kernel::Impl::on_bad_memory(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t,
                                 void* self) {
  auto* k = static_cast<Impl*>(self);
  FaultKind kind = FaultKind::UnmappedRead;
  switch (type) {
    case UC_MEM_WRITE_UNMAPPED: kind = FaultKind::UnmappedWrite; break;
    case UC_MEM_FETCH_UNMAPPED: kind = FaultKind::UnmappedFetch; break;
    case UC_MEM_WRITE_PROT: kind = FaultKind::WriteProtected; break;
    case UC_MEM_FETCH_PROT:  // the emulator maps all memory; only a mapping makes it the guest's
      kind =
          k->space->find(uint32_t(address)) ? FaultKind::FetchProtected : FaultKind::UnmappedFetch;
      break;
    default: break;
  }
  uint32_t pc = (kind == FaultKind::UnmappedFetch || kind == FaultKind::FetchProtected)
                    ? uint32_t(address)
                    : k->reg(UC_X86_REG_EIP);
  k->fault(kind, uint32_t(address), pc);
  return false;
}

// Port I/O is screened; should the emulator get to one all the same, it
// still ends the run (eip is then only the start of its block).
uint32_t Kernel::Impl::on_port_in(uc_engine*, uint32_t port, int, void* self) {
  auto* k = static_cast<Impl*>(self);
  k->port_io_fault(k->reg(UC_X86_REG_EIP), port);
  return 0;
}

void Kernel::Impl::on_port_out(uc_engine*, uint32_t port, int, uint32_t, void* self) {
  auto* k = static_cast<Impl*>(self);
  k->port_io_fault(k->reg(UC_X86_REG_EIP), port);
}

void Kernel::Impl::on_fast_entry(uc_engine*, void* self) {
  auto* k = static_cast<Impl*>(self);
  uint32_t pc = k->reg(UC_X86_REG_EIP);
  k->fault(FaultKind::InvalidInstruction, pc, pc,
           "invalid instruction `" + k->instruction_at(pc) + "` (not how this system is called)");
}

// ud2 is what code built to trap on undefined behaviour executes there.
// int1 comes here too, at the user privilege level: it is the debug trap.
bool Kernel::Impl::on_invalid_insn(uc_engine*, void* self) {
  auto* k = static_cast<Impl*>(self);
  uint32_t pc = k->reg(UC_X86_REG_EIP);
  uint8_t op[2] = {};
  if (k->is_mapped(pc, 2, false)) k->copy_out(pc, op, 2);
  if (op[0] == kInt1) {
    k->fault(FaultKind::Interrupt, pc, pc, "interrupt 0x1 (debug trap, int1)", 1);
  } else if (op[0] == 0x0F && op[1] == 0x0B) {
    k->fault(FaultKind::InvalidInstruction, pc, pc,
             "invalid instruction (ud2: undefined-behaviour trap)");
  } else {
    k->fault(FaultKind::InvalidInstruction, pc, pc,
             "invalid instruction `" + k->instruction_at(pc) + "`");
  }
  return false;
}

void Kernel::Impl::on_instruction(uc_engine*, uint64_t address, uint32_t, void* self) {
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

void Kernel::Impl::on_block(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* k = static_cast<Impl*>(self);
  if (!k->replaying) k->block_observer(uint32_t(address));
}

void Kernel::Impl::on_screened(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* k = static_cast<Impl*>(self);
  if (k->replaying) return;
  std::optional<ScreenedInstruction> s = k->screened.at(uint32_t(address));
  if (!s || (s->kind == ScreenedInstruction::Iret && !k->iret_leaves_user_mode(*s))) return;
  k->screened_fault(uint32_t(address), *s);
}

// The flags an iret is about to load, from the frame on the stack: eip,
// cs, then the flags, each of its operand size. VM or an I/O privilege
// level above 0 would take the guest out of plain user mode. A frame the
// guest cannot read faults in the iret itself, as it runs.
bool Kernel::Impl::iret_leaves_user_mode(const ScreenedInstruction& s) {
  constexpr uint32_t kVm = 1u << 17, kIopl = 3u << 12;
  uint32_t size = s.operand16 ? 2 : 4, at = reg(UC_X86_REG_ESP) + 2 * size;
  if (!is_mapped(at, size, false)) return false;
  std::vector<uint8_t> image = read(at, size);
  uint32_t flags = 0;
  for (uint32_t i = size; i-- > 0;) flags = flags << 8 | image[i];
  return (flags & (kVm | kIopl)) != 0;
}

void Kernel::Impl::on_rdtsc(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* k = static_cast<Impl*>(self);
  const uint8_t* op = k->space->host(uint32_t(address));
  if (op[0] != 0x0F || op[1] != 0x31) return;  // between two in a range
  uint64_t v = k->config.fixed_tsc ? k->next_fixed_tsc++ : __rdtsc();
  k->set_reg(UC_X86_REG_EAX, uint32_t(v));
  k->set_reg(UC_X86_REG_EDX, uint32_t(v >> 32));
  k->set_reg(UC_X86_REG_EIP, uint32_t(address) + 2);
}

}  // namespace vyros
