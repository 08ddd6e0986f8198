// The kernel as a debugger or a profiler sees it (debug_access.h).
#include "debug_access.h"

#include <algorithm>
#include <csignal>

#include "kernel_impl.h"

namespace vyros {
namespace {

constexpr int kIntegerRegs[] = {UC_X86_REG_EAX, UC_X86_REG_ECX,    UC_X86_REG_EDX, UC_X86_REG_EBX,
                                UC_X86_REG_ESP, UC_X86_REG_EBP,    UC_X86_REG_ESI, UC_X86_REG_EDI,
                                UC_X86_REG_EIP, UC_X86_REG_EFLAGS, UC_X86_REG_CS,  UC_X86_REG_SS,
                                UC_X86_REG_DS,  UC_X86_REG_ES,     UC_X86_REG_FS,  UC_X86_REG_GS};
constexpr int kFpuWords[] = {UC_X86_REG_FPCW, UC_X86_REG_FPSW, UC_X86_REG_FPTAG};

// The emulator's x87 registers are the physical ones; st(i) is the one i
// places above the top of the stack.
int physical_st(uc_engine* uc, unsigned i) {
  uint16_t sw = 0;
  uc_reg_read(uc, UC_X86_REG_FPSW, &sw);
  return UC_X86_REG_FP0 + int(((sw >> 11) + i) & 7);
}

}  // namespace

struct DebugAccess::Hook {
  static void on_instruction(uc_engine*, uint64_t address, uint32_t size, void* self) {
    auto* d = static_cast<DebugAccess*>(self);
    if (!d->kernel_.impl_->replaying)  // counted when it first ran
      d->observer_.before_instruction(uint32_t(address), size);
  }
  static void on_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                        void* self) {
    auto* d = static_cast<DebugAccess*>(self);
    if (!d->kernel_.impl_->replaying)
      d->observer_.memory_accessed(uint32_t(address), uint32_t(size), type == UC_MEM_WRITE);
  }
  static void on_block(uc_engine*, uint64_t address, uint32_t size, void* self) {
    auto* d = static_cast<DebugAccess*>(self);
    if (!d->kernel_.impl_->replaying) d->observer_.block_entered(uint32_t(address), size);
  }
};

void Kernel::Impl::tell_run_starting(uint32_t pc) {
  for (DebugObserver* o : debug_observers) o->run_starting(pc);
}

void Kernel::Impl::tell_run_ending(const RunOutcome& o) {
  for (DebugObserver* d : debug_observers) d->run_ending(o);
}

DebugAccess::DebugAccess(Kernel& kernel, DebugObserver& observer, Watch watch)
    : kernel_(kernel), observer_(observer) {
  Kernel::Impl& k = *kernel_.impl_;
  if (!k.loaded) throw std::logic_error("DebugAccess before load");
  k.debug_observers.push_back(&observer_);
  if (watch == Watch::Nothing) return;
  bool blocks = watch == Watch::Blocks;
  void* callback = blocks ? reinterpret_cast<void*>(&Hook::on_block)
                          : reinterpret_cast<void*>(&Hook::on_instruction);
  uc_hook h = 0;
  if (uc_hook_add(k.uc, &h, blocks ? UC_HOOK_BLOCK : UC_HOOK_CODE, callback, this, 1, 0) !=
      UC_ERR_OK)
    throw std::runtime_error("cannot install an emulator hook");
  hook_ = h;
}

DebugAccess::~DebugAccess() {
  stop_watching();
  std::erase(kernel_.impl_->debug_observers, &observer_);
}

void DebugAccess::stop_watching() {
  if (hook_) uc_hook_del(kernel_.impl_->uc, hook_);
  hook_ = 0;
}

uint32_t DebugAccess::reg(CpuReg r) const { return kernel_.impl_->reg(kIntegerRegs[int(r)]); }

void DebugAccess::set_reg(CpuReg r, uint32_t v) { kernel_.impl_->set_reg(kIntegerRegs[int(r)], v); }

std::array<uint8_t, 10> DebugAccess::st(unsigned i) const {
  uc_engine* uc = kernel_.impl_->uc;
  uint8_t raw[16] = {};
  uc_reg_read(uc, physical_st(uc, i), raw);
  std::array<uint8_t, 10> out;
  std::copy(raw, raw + 10, out.begin());
  return out;
}

void DebugAccess::set_st(unsigned i, const std::array<uint8_t, 10>& v) {
  uc_engine* uc = kernel_.impl_->uc;
  uint8_t raw[16] = {};
  std::copy(v.begin(), v.end(), raw);
  uc_reg_write(uc, physical_st(uc, i), raw);
}

uint16_t DebugAccess::fpu_word(FpuWord w) const {
  uint16_t v = 0;
  uc_reg_read(kernel_.impl_->uc, kFpuWords[int(w)], &v);
  return v;
}

void DebugAccess::set_fpu_word(FpuWord w, uint16_t v) {
  uc_reg_write(kernel_.impl_->uc, kFpuWords[int(w)], &v);
}

std::vector<uint8_t> DebugAccess::read(uint32_t addr, uint32_t n) const {
  const Kernel::Impl& k = *kernel_.impl_;
  uint32_t readable = 0;
  while (readable < n) {
    uint64_t at = uint64_t(addr) + readable;
    const AddressSpace::Mapping* m = at < 0x100000000ull ? k.space->find(uint32_t(at)) : nullptr;
    if (!m || !k.is_mapped(uint32_t(at), 1, false)) break;
    readable += uint32_t(std::min<uint64_t>(n - readable, uint64_t(m->base) + m->size - at));
  }
  std::vector<uint8_t> out(readable);
  k.copy_out(addr, out.data(), readable);
  return out;
}

bool DebugAccess::write(uint32_t addr, const std::vector<uint8_t>& bytes) {
  Kernel::Impl& k = *kernel_.impl_;
  if (!k.is_mapped(addr, uint32_t(bytes.size()), true)) return false;
  k.copy_in(addr, bytes.data(), uint32_t(bytes.size()));
  return true;
}

// The emulator looks at a hook's range by an access's first byte: the
// range starts early enough for any access that reaches into the watch.
// With a memory hook present every access takes the emulator's slow path.
size_t DebugAccess::watch_accesses(uint32_t address, uint32_t length, bool writes_too) {
  constexpr uint32_t kLongestAccess = 16;
  uint64_t begin = address >= kLongestAccess ? address - kLongestAccess + 1 : 0;
  uint64_t end = uint64_t(address) + std::max<uint32_t>(length, 1) - 1;
  uc_hook h = 0;
  int type = UC_HOOK_MEM_READ | (writes_too ? UC_HOOK_MEM_WRITE : 0);
  if (uc_hook_add(kernel_.impl_->uc, &h, type, reinterpret_cast<void*>(&Hook::on_access), this,
                  begin, end) != UC_ERR_OK)
    throw std::runtime_error("cannot install an emulator hook");
  // Pages translated before take the fast path, which passes no hook.
  kernel_.impl_->space->flush_translations();
  return h;
}

// Once the hook is gone, the pages translated under it go back to the fast path.
void DebugAccess::unwatch(size_t handle) {
  uc_hook_del(kernel_.impl_->uc, handle);
  kernel_.impl_->space->flush_translations();
}

void DebugAccess::end_run(const std::string& why) {
  uint32_t pc = reg(CpuReg::Eip);
  kernel_.impl_->fault(FaultKind::Killed, pc, pc, why);
}

const ElfImage& DebugAccess::image() const { return kernel_.impl_->image; }

int fault_signal(const RunOutcome& o) {
  if (o.stop != Stop::Fault) return 0;
  switch (o.fault) {
    case FaultKind::InvalidInstruction: return SIGILL;
    case FaultKind::Interrupt:
      if (o.vector == 0) return SIGFPE;                    // divide error
      if (o.vector == 1 || o.vector == 3) return SIGTRAP;  // debug trap, int3
      if (o.vector == 16) return SIGFPE;                   // x87 error
      return SIGSEGV;
    case FaultKind::InstructionLimit:
    case FaultKind::TimeLimit: return SIGXCPU;
    case FaultKind::Killed: return SIGKILL;
    default: return SIGSEGV;
  }
}

}  // namespace vyros
