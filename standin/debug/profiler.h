// A profile of the guest's instructions: each counted in the function it
// belongs to (by the image's function symbols) and under the call stack it
// ran in. The stack is kept from the control transfers alone: a jump to a
// function's first instruction with the address after the jumping
// instruction on top of the stack is a call; a transfer to the address a
// frame was called from returns to that frame, however many frames lie
// above it (so returns that skip frames, as longjmp does, unwind them);
// a jump to another function's start that is no call is a tail call, shown
// as a call by the function that jumped and returning with it; a jump into
// the middle of a function further down the stack unwinds to it.
// Counts are exact: every instruction the kernel counts is counted once.
#pragma once
#include <capstone/capstone.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/debug_access.h"

namespace vyros {

struct FunctionProfile {
  std::string name;
  uint64_t self = 0;   // instructions in the function itself
  uint64_t total = 0;  // and in what it called
  uint64_t calls = 0;
};

class Profile {
 public:
  explicit Profile(const ElfImage& image);
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // The kernel's block hook calls these (through Profiler): a jump, call
  // or return ends a block, so what happens between two is straight on.
  void enter_block(uint32_t address, uint32_t size, const DebugAccess& cpu);
  void start(uint32_t pc);  // a run begins: its stack starts with pc's function

  uint64_t instructions() const;
  // One line per call stack that ran instructions: "main;audio_pump;memcpy 123"
  // (the folded stacks of flamegraph.pl and speedscope), sorted.
  void write_folded(std::ostream& out) const;
  // Per function, most self instructions first.
  std::vector<FunctionProfile> functions() const;
  // The table --profile-top prints: the first n functions of functions().
  void write_top(std::ostream& out, size_t n) const;

 private:
  struct Function {
    uint32_t begin, end;
    std::string name;
  };
  struct Node {  // a call stack: its innermost function and its caller's stack
    uint32_t function, parent;
    uint64_t self = 0;
  };
  struct Frame {
    uint32_t function, node, return_to;
    bool tail;  // entered by a jump from the frame below, and returns with it
  };

  struct Block {
    uint32_t instructions;
    uint32_t last;  // its last instruction
    uint32_t end;   // where the next instruction would be
  };

  const Block& block(uint32_t address, uint32_t size, const DebugAccess& cpu);
  uint32_t function_at(uint32_t address) const;
  uint32_t child(uint32_t parent, uint32_t function);
  void transfer(uint32_t address, const DebugAccess& cpu);
  void enter(uint32_t function, uint32_t return_to, bool tail);
  void tail_call(uint32_t function);
  void pop_to(size_t i);
  std::string stack_text(uint32_t node) const;

  std::vector<Function> functions_;  // by address, the last one "?" for the rest
  std::vector<Node> nodes_;          // node 0: the root, above every run's first function
  std::unordered_map<uint64_t, uint32_t> children_;
  std::vector<uint64_t> calls_;
  std::vector<Frame> stack_;
  std::unordered_map<uint64_t, Block> blocks_;  // by address and size
  csh disassembler_ = 0;
  uint32_t next_ = 0, last_ = 0;
};

// The profile of one kernel's runs, as they happen.
class Profiler final : public DebugObserver {
 public:
  Profiler(Kernel& kernel, Profile& profile);
  void block_entered(uint32_t address, uint32_t size) override;
  void run_starting(uint32_t pc) override;

 private:
  Profile& profile_;
  DebugAccess cpu_;
};

}  // namespace vyros
