#include "debug/profiler.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>

namespace vyros {
namespace {

constexpr uint32_t kNoReturn = 0xFFFFFFFF;

}  // namespace

Profile::Profile(const ElfImage& image) {
  std::vector<Symbol> symbols;
  for (const Symbol& s : image.symbols)
    if (s.is_function && s.value) symbols.push_back(s);
  // Globals before locals of the same address: the name a programmer gave.
  std::stable_sort(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) {
    return a.value != b.value ? a.value < b.value : (!a.is_local && b.is_local);
  });
  for (size_t i = 0; i < symbols.size(); ++i) {
    const Symbol& s = symbols[i];
    if (!functions_.empty() && functions_.back().begin == s.value) continue;
    // A symbol without a size reaches to the next one.
    uint32_t end =
        s.size ? s.value + s.size : (i + 1 < symbols.size() ? symbols[i + 1].value : s.value + 1);
    functions_.push_back({s.value, end, readable_symbol(s.name)});
  }
  functions_.push_back({0, 0, "?"});
  calls_.assign(functions_.size(), 0);
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &disassembler_) != CS_ERR_OK)
    throw std::runtime_error("cannot start the disassembler");
  nodes_.push_back({uint32_t(functions_.size() - 1), 0});
}

Profile::~Profile() { cs_close(&disassembler_); }

uint32_t Profile::function_at(uint32_t address) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end() - 1, address,
                             [](uint32_t a, const Function& f) { return a < f.begin; });
  if (it != functions_.begin() && address < (it - 1)->end)
    return uint32_t(it - 1 - functions_.begin());
  return uint32_t(functions_.size() - 1);
}

uint32_t Profile::child(uint32_t parent, uint32_t function) {
  uint64_t key = uint64_t(parent) << 32 | function;
  auto [it, added] = children_.try_emplace(key, uint32_t(nodes_.size()));
  if (added) nodes_.push_back({function, parent});
  return it->second;
}

void Profile::start(uint32_t pc) {
  stack_.clear();
  enter(function_at(pc), kNoReturn, false);
  next_ = last_ = pc;
}

void Profile::enter(uint32_t function, uint32_t return_to, bool tail) {
  uint32_t parent = stack_.empty() ? 0 : stack_.back().node;
  stack_.push_back({function, child(parent, function), return_to, tail});
  ++calls_[function];
}

// A tail call shows as a call of the function that jumped, and returns
// with it. A function already in that chain of jumps is gone back to
// (functions jumping to each other in turn do not pile up frames).
void Profile::tail_call(uint32_t function) {
  for (size_t i = stack_.size(); i-- > 0;) {
    if (stack_[i].function == function) return stack_.resize(i + 1);
    if (!stack_[i].tail) break;
  }
  enter(function, stack_.back().return_to, true);
}

// Pops the frames from i up (the run's first frame stays), and the frames
// a popped tail call jumped from.
void Profile::pop_to(size_t i) {
  i = std::max<size_t>(i, 1);
  if (i >= stack_.size()) return;
  bool tail = stack_[i].tail;
  stack_.resize(i);
  while (tail && stack_.size() > 1) {
    tail = stack_.back().tail;
    stack_.pop_back();
  }
}

// The instructions of a block, decoded once. The kernel serves rdtsc in
// front of it and goes on after it: a block ends there.
const Profile::Block& Profile::block(uint32_t address, uint32_t size, const DebugAccess& cpu) {
  uint64_t key = uint64_t(address) << 32 | size;
  auto it = blocks_.find(key);
  if (it != blocks_.end()) return it->second;
  std::vector<uint8_t> bytes = cpu.read(address, size);
  Block b{0, address, address + size};
  const uint8_t* code = bytes.data();
  size_t left = bytes.size();
  uint64_t at = address;
  cs_insn* insn = cs_malloc(disassembler_);
  while (insn && cs_disasm_iter(disassembler_, &code, &left, &at, insn)) {
    ++b.instructions;
    b.last = uint32_t(insn->address);
    if (insn->id == X86_INS_RDTSC) {
      b.end = uint32_t(at);
      break;
    }
  }
  if (insn) cs_free(insn, 1);
  return blocks_.emplace(key, b).first->second;
}

void Profile::enter_block(uint32_t address, uint32_t size, const DebugAccess& cpu) {
  const Block& b = block(address, size, cpu);
  // Straight on, or a string instruction's next round.
  if (address != next_ && address != last_) transfer(address, cpu);
  nodes_[stack_.back().node].self += b.instructions;
  last_ = b.last;
  next_ = b.end;
}

void Profile::transfer(uint32_t address, const DebugAccess& cpu) {
  if (stack_.empty()) return start(address);
  if (stack_.back().return_to == address) return pop_to(stack_.size() - 1);  // the usual return
  const uint32_t f = function_at(address);
  const bool at_start = functions_[f].begin == address;
  if (!at_start && f == stack_.back().function) return;  // a jump inside the function
  if (at_start) {
    std::vector<uint8_t> top = cpu.read(cpu.reg(CpuReg::Esp), 4);
    uint32_t pushed = top.size() == 4
                          ? uint32_t(top[0] | top[1] << 8 | top[2] << 16 | uint32_t(top[3]) << 24)
                          : 0;
    if (pushed == next_) return enter(f, next_, false);
  }
  // A return past several frames, or a jump down into a caller.
  for (size_t i = stack_.size(); i-- > 1;)
    if (stack_[i].return_to == address) return pop_to(i);
  if (!at_start)
    for (size_t i = stack_.size() - 1; i-- > 0;)
      if (stack_[i].function == f) return pop_to(i + 1);
  if (f != stack_.back().function) tail_call(f);
}

uint64_t Profile::instructions() const {
  uint64_t n = 0;
  for (const Node& node : nodes_) n += node.self;
  return n;
}

std::string Profile::stack_text(uint32_t node) const {
  std::vector<uint32_t> path;
  for (uint32_t n = node; n != 0; n = nodes_[n].parent) path.push_back(nodes_[n].function);
  std::string s;
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    s += (s.empty() ? "" : ";") + functions_[*it].name;
  return s;
}

void Profile::write_folded(std::ostream& out) const {
  std::map<std::string, uint64_t> lines;
  for (uint32_t n = 1; n < nodes_.size(); ++n)
    if (nodes_[n].self) lines[stack_text(n)] += nodes_[n].self;
  for (const auto& [stack, count] : lines) out << stack << ' ' << count << '\n';
}

std::vector<FunctionProfile> Profile::functions() const {
  std::vector<FunctionProfile> all(functions_.size());
  for (size_t f = 0; f < functions_.size(); ++f) {
    all[f].name = functions_[f].name;
    all[f].calls = calls_[f];
  }
  for (uint32_t n = 1; n < nodes_.size(); ++n) {
    uint64_t self = nodes_[n].self;
    if (!self) continue;
    all[nodes_[n].function].self += self;
    std::set<uint32_t> on_stack;  // a recursive function's instructions count once
    for (uint32_t m = n; m != 0; m = nodes_[m].parent) on_stack.insert(nodes_[m].function);
    for (uint32_t f : on_stack) all[f].total += self;
  }
  std::erase_if(all, [](const FunctionProfile& p) { return p.total == 0; });
  std::stable_sort(all.begin(), all.end(), [](const FunctionProfile& a, const FunctionProfile& b) {
    return a.self > b.self;
  });
  return all;
}

void Profile::write_top(std::ostream& out, size_t n) const {
  std::vector<FunctionProfile> all = functions();
  all.resize(std::min(all.size(), n));
  int width = 8;
  for (const FunctionProfile& p : all) width = std::max(width, int(p.name.size()));
  double total = double(std::max<uint64_t>(instructions(), 1));
  char line[512];
  std::snprintf(line, sizeof line, "%-*s %15s %15s %10s %7s\n", width, "function", "self", "total",
                "calls", "share");
  out << line;
  for (const FunctionProfile& p : all) {
    std::snprintf(line, sizeof line, "%-*.200s %15llu %15llu %10llu %6.2f%%\n", width,
                  p.name.c_str(), static_cast<unsigned long long>(p.self),
                  static_cast<unsigned long long>(p.total),
                  static_cast<unsigned long long>(p.calls), 100.0 * double(p.self) / total);
    out << line;
  }
}

Profiler::Profiler(Kernel& kernel, Profile& profile)
    : profile_(profile), cpu_(kernel, *this, DebugAccess::Watch::Blocks) {}

void Profiler::block_entered(uint32_t address, uint32_t size) {
  profile_.enter_block(address, size, cpu_);
}

void Profiler::run_starting(uint32_t pc) { profile_.start(pc); }

}  // namespace vyros
