// A tree of guest processes, each a kernel of its own (its own address
// space, descriptors and services), taking turns on the host's one thread.
//
// A process runs until it ends, until a call of its must wait (it runs
// again once the wait may be over, and makes the call again) or asks to
// yield, or, while others can run, until a slice of instructions is over:
// none starves the rest. The order of turns is fixed (round robin by
// process id), so a headless run is repeatable. The clock goes on from
// turn to turn; the time and instruction limits hold for the whole tree.
// When every process waits and none can be woken from outside (the host's
// standard input, a named pipe), the run ends as a deadlock. When the
// first process ends, the others are ended and its outcome is the run's.
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include "kernel.h"

namespace vyros {

class ProcessTree {
 public:
  // The exit status waitpid gives for a child ended by a guest fault.
  static constexpr int32_t kFaultStatus = 134;
  static constexpr int32_t kMaxProcesses = 64;  // at once, ended ones not yet waited for included
  // Instructions a process runs before the next one's turn, while several can run.
  static constexpr uint64_t kSlice = 100000;
  // Guest memory mapped by the memory-map calls, for the whole tree.
  static constexpr uint64_t kMaxMappedBytes = 1ull << 30;
  // Guest memory of the programs loaded (images and stacks), for the whole tree.
  static constexpr uint64_t kMaxLoadedBytes = 2ull << 30;

  // A fresh kernel with its services, not yet loaded, for a new process.
  using KernelFactory = std::function<std::unique_ptr<Kernel>()>;
  // Sets a new process up (its descriptors, then load()); may throw LoadError.
  using Setup = std::function<void(Kernel&)>;

  ProcessTree(KernelFactory factory, std::ostream& log);
  ~ProcessTree();
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // The first process, id 1. Its clock starts the tree's.
  Kernel& start(const Setup& setup);
  // A child of parent: its id, -11 when kMaxProcesses are there, -12 when
  // its program would take the tree past kMaxLoadedBytes. A LoadError of
  // setup goes on to the caller, and no process is left.
  int32_t spawn(int32_t parent, const Setup& setup);

  // Runs the processes in turns until the first ends; a fault of another
  // is reported on log and gives it status 134. The first's outcome.
  RunOutcome run();
  // The first process, after run().
  std::unique_ptr<Kernel> take_first();

  enum class Child { None, Running, Ended };
  // The state of parent's child pid (-1: of any child; Ended when any has).
  Child child(int32_t parent, int32_t pid) const;
  struct Ended {
    int32_t pid, status;
  };
  // Takes away an ended child of parent (pid -1: any); nullopt when none has ended.
  std::optional<Ended> reap(int32_t parent, int32_t pid);

  // The tree's budget of mapped memory, for process pid: false when bytes
  // more do not fit. What a process holds when it ends is given back.
  bool charge_memory(int32_t pid, uint64_t bytes);
  void release_memory(int32_t pid, uint64_t bytes);

 private:
  struct Process {
    int32_t pid = 0, parent = 0;
    std::unique_ptr<Kernel> kernel;  // null once ended
    int32_t status = 0;
    uint64_t mapped = 0;  // of the tree's budget
    uint64_t loaded = 0;  // its image and stack
  };
  Process* find(int32_t pid) const;
  Process* next_runnable();
  bool live_others(const Process& p) const;
  void end(Process& p, int32_t status);
  void take_first_and_end_all();
  std::optional<RunOutcome> all_wait();

  KernelFactory factory_;
  std::ostream& log_;
  // By id; ended ones until they are waited for. Each stays where it is
  // while others come and go (a turn may spawn or reap).
  std::vector<std::unique_ptr<Process>> processes_;
  int32_t next_pid_ = 1;
  int32_t last_turn_ = 0;  // the id of the process that ran last
  Clock clock_;
  Deadline deadline_;
  uint64_t instructions_ = 0;
  uint64_t mapped_ = 0;
  uint64_t loaded_ = 0;
  std::unique_ptr<Kernel> first_;
};

}  // namespace vyros
