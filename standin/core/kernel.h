// The vyros stand-in kernel: one guest process on the Unicorn CPU emulator
// (a tree of them takes turns through process_tree.h, a kernel each).
//
// It loads an ELF32 i386 executable, builds the initial stack, runs it at
// the user privilege level and services int 0x80 through one dispatch
// table that service modules fill. Everything the guest does that is not a
// served trap (bad memory access, privileged or invalid instruction, other
// interrupts, budget or time limit exceeded) ends the run with a Fault
// outcome; the host never crashes on it.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "core/trap.h"
#include "elf_image.h"
#include "guest_memory.h"
#include "service.h"
#include "wait.h"

namespace vyros {

class DebugAccess;
class DebugObserver;
class TraceLog;
class AddressSpace;
class ProcessTree;

struct KernelConfig {
  std::filesystem::path root = ".";   // folder that guest paths resolve in
  bool real_time = false;             // clock follows the host's
  uint64_t instruction_limit = 0;     // 0: none; counted per run() or call()
  double wall_time_limit_s = 0;       // 0: none; host seconds per run() or call()
  uint64_t max_output_bytes = 0;      // 0: none; the most the trace (and the WAV) may hold
  bool count_instructions = false;    // exact count in instructions_executed()
  std::optional<uint64_t> fixed_tsc;  // rdtsc returns this (then +1 each time)
  bool trace_echo = false;            // print each call to stderr as it happens
  std::filesystem::path trace_file;   // each call is written to it as it happens
  uint64_t trace_kept = 1u << 20;     // how many of the first calls trace() keeps
  // When set, the calls go to this record (which may outlive the kernel,
  // for processes run one after another) instead of one made from
  // trace_file and trace_kept.
  std::shared_ptr<TraceLog> trace_log;
  // Bytes the initial stack pointer sits below a 16-byte boundary (0, 4, 8
  // or 12): start-up code must cope with any of them.
  uint32_t initial_stack_skew = 0;
};

enum class Stop {
  Exited,    // system call 2
  Returned,  // a function called through call() returned
  Fault,     // see RunOutcome::fault
  Yielded,   // run_slice: a call waits (Kernel::waiting) or the slice is over
};

// The guest runs at the user privilege level: GeneralProtection is a
// privileged instruction (cli, hlt, lgdt, wrmsr, a move to a control
// register, ...), a far transfer or segment load through a selector it may
// not use, or port I/O. InvalidInstruction also covers sysenter and
// syscall, which are not how this system is called.
enum class FaultKind {
  None,
  UnmappedRead,
  UnmappedWrite,
  UnmappedFetch,
  WriteProtected,
  FetchProtected,
  InvalidInstruction,
  Interrupt,
  InstructionLimit,
  TimeLimit,
  CallingConvention,  // a called function did not preserve ebx, esi, edi, ebp or esp
  GeneralProtection,
  OutputLimit,  // an output reached --max-output-bytes: the run was stopped (no guest fault)
  Deadlock,     // every process of the tree waits and nothing can wake any
  Killed,       // a debugger ended the run
};

struct RunOutcome {
  Stop stop = Stop::Exited;
  int32_t exit_status = 0;
  FaultKind fault = FaultKind::None;
  uint32_t fault_address = 0;  // faulting data address, or pc
  uint32_t pc = 0;
  uint32_t vector = 0;  // Interrupt: the interrupt's number
  std::string message;  // one line: fault, address, nearest symbol
};

struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What one slice of a process's run may take (run_slice).
struct SliceLimits {
  Deadline deadline;               // the tree's time limit
  uint64_t instructions_used = 0;  // by the tree so far, against instruction_limit
  uint64_t slice = 0;              // instructions before it is preempted; 0: no end
  bool shared = false;             // other processes may run: yield() ends the slice
};

class Kernel {
 public:
  explicit Kernel(KernelConfig config = {});
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // Maps the image and builds the initial stack with argv (argv[0] included).
  // Throws LoadError with a one-line reason for anything not loadable.
  void load(const std::string& elf_path, const std::vector<std::string>& argv);

  // Runs from the entry point until exit or fault. A call that waits on
  // something only another process could bring ends the run as a deadlock;
  // one that waits for the host (its standard input) waits for it.
  RunOutcome run();

  // One turn of the process in a tree: from the entry point the first
  // time, then on from where the last turn stopped, until exit, fault or
  // Yielded (the slice is over, or a call waits or yielded). A waiting
  // call is made again at the next turn.
  RunOutcome run_slice(const SliceLimits& limits);
  // The instructions counted against the limit, the tree's included (needs
  // an instruction_limit).
  uint64_t limited_instructions() const;

  // For handlers: the call cannot complete now. The process stops and the
  // call is made again, with the same arguments, when the process next
  // runs; the handler's result is dropped.
  void wait(Wait w);
  // What the process waits for, while it waits.
  const std::optional<Wait>& waiting() const;
  void clear_wait();
  // For handlers: the call completed, but other processes should run now
  // (a spawn, a sleep). Nothing unless others share the CPU.
  void yield();
  // Whether other processes may run in this turn.
  bool sharing() const;
  // For handlers: the turn ends after this call, whether or not others
  // share the CPU yet (a spawn: the child is to run).
  void end_turn();

  // The tree this kernel runs in (null alone) and its process id (1 alone).
  void set_process(ProcessTree* tree, int32_t pid);
  ProcessTree* tree() const;
  int32_t pid() const;

  // Calls a guest function with the i386 cdecl convention: the words are
  // pushed right to left on a fresh 16-byte aligned stack frame, and the
  // call runs until the function returns. eax/edx and st(0) are kept.
  // The registers start out holding junk, as after any caller's own work,
  // so a function that relies on a register it did not set is caught; one
  // that does not preserve ebx, esi, edi, ebp or esp ends as a fault.
  RunOutcome call(uint32_t function, const std::vector<uint32_t>& args);
  uint32_t last_eax() const;
  uint32_t last_edx() const;
  // st(0) after the last call as the 10 bytes of an 80-bit value; empty
  // x87 stack gives nullopt.
  std::optional<std::array<uint8_t, 10>> last_st0() const;

  // Stack pointer the program starts with: [esp] = argc, then argv.
  uint32_t initial_stack_pointer() const;

  GuestMemory& memory();
  const GuestMemory& memory() const;
  // The guest's mappings, for the memory-map calls: pages mapped after
  // load() can be removed again (AddressSpace::unmap).
  AddressSpace& address_space();
  // Makes [base, base + size), mapped executable and not writable, code of
  // the program as its image's is: screened, with the same stops and
  // hooks. False, and nothing changed, when that would pass the bounds on
  // code mapped after loading (64 maps, 64 MiB, the stops of the image).
  bool add_code(uint32_t base, uint32_t size);
  // Forgets the code added at base, before its pages are unmapped.
  void drop_code(uint32_t base);
  const ElfImage& image() const;
  Clock& clock();
  const KernelConfig& config() const;

  // Scratch memory for tests: n bytes, zeroed, with an unmapped guard page
  // right after the last byte (and one before the first page).
  uint32_t alloc_scratch(uint32_t n);

  // Services: added before load(). Each call has one owner: a service
  // whose call is served already throws std::logic_error (override_call is
  // the one way to replace a handler).
  void add_service(std::unique_ptr<Service> s);
  template <class T> T* find_service() {
    for (auto& s : services_)
      if (auto* p = dynamic_cast<T*>(s.get())) return p;
    return nullptr;
  }
  // Runs one handler as a trap does, so handlers may simply let a bad guest
  // pointer throw: GuestFault gives -14 (EFAULT), any other failure -5
  // (EIO); no exception leaves it.
  int32_t serve(const SyscallEntry& call, const SyscallArgs& args);
  // Replaces the handler of one call, or serves one nothing serves: how
  // tests script the kernel and faults wrap a call.
  void override_call(uint32_t nr, SyscallFn fn, const char* name = "scripted");
  // The handler that serves call nr now; null when none does. Layers that
  // disturb a call wrap this one and install the wrapper with override_call.
  const SyscallEntry* handler(uint32_t nr) const;

  // Ends the run with the given status (used by exit and by services).
  void request_exit(int32_t status);
  // Ends the run because an output reached --max-output-bytes: a Fault
  // outcome of kind OutputLimit (the output's own message says which).
  void stop_for_output_limit();

  // The calls kept in memory (the first trace_kept of them).
  const std::vector<TraceRecord>& trace() const;
  std::vector<TraceRecord> trace_of(uint32_t nr) const;
  void write_trace(std::ostream& out) const;
  // Closes config().trace_file and puts it in place once the run is over:
  // false, with a one-line reason, when it could not be written whole.
  bool finish_trace(std::string* error);

  uint64_t instructions_executed() const;  // needs count_instructions
  void reset_instruction_count();

  // A saved state of the loaded program: its registers, the contents of its
  // writable memory and the clock. restore() puts it back, copying only the
  // pages written since (mappings made after the snapshot keep theirs), so
  // a fuzzer can start every input from the same state quickly.
  class Snapshot;
  std::shared_ptr<const Snapshot> snapshot();
  void restore(const Snapshot& s);

  // Calls f with the address of every guest basic block as it is entered
  // (guest coverage). A call per block: for tools that need it. Before load().
  void observe_blocks(std::function<void(uint32_t address)> f);

 private:
  friend class DebugAccess;  // debug_access.h
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<Service>> services_;
};

}  // namespace vyros
