// What a debugger or a profiler sees of a guest process and may do to it:
// its registers and memory, every instruction before it runs or every
// straight run of instructions as it is entered (only for an observer that
// asks), and the moment its run starts and ends. Nothing of
// it costs anything in a run without an observer.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel.h"

namespace vyros {

// Told of the run by the kernel; its calls come from inside the run, so an
// observer may stop there (serve a debugger) for as long as it likes.
class DebugObserver {
 public:
  virtual ~DebugObserver() = default;
  // Before each guest instruction, for an observer that watches them.
  virtual void before_instruction(uint32_t address, uint32_t size) { (void)address, (void)size; }
  // Before each run of instructions the emulator translated as one (it
  // ends at the first jump, call, return or system call), size bytes from
  // address, for an observer that watches blocks. A block may end early,
  // where a fault ends the run or the kernel serves rdtsc itself (the
  // block goes on as another from the instruction after it).
  virtual void block_entered(uint32_t address, uint32_t size) { (void)address, (void)size; }
  // A guest instruction is about to read (or write) size bytes at address,
  // which overlap a range watch_accesses() watches.
  virtual void memory_accessed(uint32_t address, uint32_t size, bool write) {
    (void)address, (void)size, (void)write;
  }
  // A run (Kernel::run or Kernel::call) begins at pc.
  virtual void run_starting(uint32_t pc) { (void)pc; }
  // The run ends with o, an exit or a fault; the registers are the guest's
  // at that point.
  virtual void run_ending(const RunOutcome& o) { (void)o; }
};

// The integer registers, in the order of the instruction encoding.
enum class CpuReg { Eax, Ecx, Edx, Ebx, Esp, Ebp, Esi, Edi, Eip, Eflags, Cs, Ss, Ds, Es, Fs, Gs };
// The x87 control, status and tag words.
enum class FpuWord { Control, Status, Tag };

class DebugAccess {
 public:
  enum class Watch { Nothing, Instructions, Blocks };
  // Attaches observer to a loaded kernel, before its run, to be told of
  // what watch names.
  DebugAccess(Kernel& kernel, DebugObserver& observer, Watch watch);
  ~DebugAccess();
  DebugAccess(const DebugAccess&) = delete;
  DebugAccess& operator=(const DebugAccess&) = delete;

  // No more before_instruction or block_entered calls (also from inside one).
  void stop_watching();

  uint32_t reg(CpuReg r) const;
  void set_reg(CpuReg r, uint32_t v);
  // st(i), the 80-bit value as 10 bytes.
  std::array<uint8_t, 10> st(unsigned i) const;
  void set_st(unsigned i, const std::array<uint8_t, 10>& v);
  uint16_t fpu_word(FpuWord w) const;
  void set_fpu_word(FpuWord w, uint16_t v);

  // The bytes the guest may read from addr on, at most n: fewer where its
  // mappings end.
  std::vector<uint8_t> read(uint32_t addr, uint32_t n) const;
  // Writes memory the guest may write; false (nothing written) otherwise.
  bool write(uint32_t addr, const std::vector<uint8_t>& bytes);

  // Tells the observer of the guest's reads of length bytes from address
  // on, and with writes_too of its writes (not of the kernel's copies);
  // each access checked costs, while the watch lasts. Gives the handle for
  // unwatch.
  size_t watch_accesses(uint32_t address, uint32_t length, bool writes_too);
  void unwatch(size_t handle);

  // Ends the run as a fault with this one-line reason.
  void end_run(const std::string& why);

  const ElfImage& image() const;

 private:
  struct Hook;
  Kernel& kernel_;
  DebugObserver& observer_;
  size_t hook_ = 0;  // the emulator's handle of the instruction hook, 0: none
};

// The POSIX signal a Unix kernel sends for the fault that ended a run
// (SIGSEGV, SIGILL, SIGFPE, SIGTRAP, ...), 0 for an exit.
int fault_signal(const RunOutcome& o);

}  // namespace vyros
