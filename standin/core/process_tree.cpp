#include "process_tree.h"

#include <vyros/abi.h>

#include <algorithm>
#include <ostream>

#include "address_space.h"

namespace vyros {
namespace {

constexpr int32_t kEAGAIN = -VYROS_EAGAIN;

bool can_run(const Kernel& k) {
  const std::optional<Wait>& w = k.waiting();
  return !w || (w->ready && w->ready());
}

// The earliest time on the clock at which one of the waits may end by
// time alone; nullopt when none can.
std::optional<uint64_t> earliest_due(const std::vector<const Wait*>& waits) {
  std::optional<uint64_t> earliest;
  for (const Wait* w : waits) {
    std::optional<uint64_t> due = w->due_us ? w->due_us() : std::nullopt;
    if (due && (!earliest || *due < *earliest)) earliest = due;
  }
  return earliest;
}

}  // namespace

ProcessTree::ProcessTree(KernelFactory factory, std::ostream& log)
    : factory_(std::move(factory)), log_(log) {}

ProcessTree::~ProcessTree() = default;

Kernel& ProcessTree::start(const Setup& setup) {
  if (!processes_.empty()) throw std::logic_error("ProcessTree::start twice");
  int32_t pid = spawn(0, setup);
  Kernel& k = *find(pid)->kernel;
  clock_ = k.clock();
  double limit = k.config().wall_time_limit_s;
  if (limit > 0) {
    std::chrono::duration<double> d(limit);
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }
  return k;
}

int32_t ProcessTree::spawn(int32_t parent, const Setup& setup) {
  if (processes_.size() >= size_t(kMaxProcesses)) return kEAGAIN;
  auto p = std::make_unique<Process>();
  p->pid = next_pid_;
  p->parent = parent;
  p->kernel = factory_();
  p->kernel->set_process(this, p->pid);
  if (parent) p->kernel->clock() = clock_;  // the first brings the tree's
  setup(*p->kernel);                        // a LoadError leaves no process behind
  ++next_pid_;
  processes_.push_back(std::move(p));
  return processes_.back()->pid;
}

ProcessTree::Process* ProcessTree::find(int32_t pid) const {
  for (const auto& p : processes_)
    if (p->pid == pid) return p.get();
  return nullptr;
}

// Round robin by process id, from the one after the last to run.
ProcessTree::Process* ProcessTree::next_runnable() {
  Process* wrapped = nullptr;
  for (const auto& p : processes_) {
    if (!p->kernel) continue;
    p->kernel->clock() = clock_;  // a wait may end at a time on it
    if (!can_run(*p->kernel)) continue;
    if (p->pid > last_turn_) return p.get();
    if (!wrapped) wrapped = p.get();
  }
  return wrapped;
}

bool ProcessTree::live_others(const Process& me) const {
  return std::any_of(processes_.begin(), processes_.end(),
                     [&me](const auto& p) { return p.get() != &me && p->kernel; });
}

RunOutcome ProcessTree::run() {
  for (;;) {
    Process* p = next_runnable();
    if (!p) {
      if (std::optional<RunOutcome> stuck = all_wait()) return *stuck;
      continue;
    }
    last_turn_ = p->pid;
    Kernel& k = *p->kernel;
    k.clock() = clock_;
    bool shared = live_others(*p);
    SliceLimits limits{deadline_, instructions_, shared ? kSlice : 0, shared};
    RunOutcome o = k.run_slice(limits);
    clock_ = k.clock();
    instructions_ = k.limited_instructions();
    if (o.stop == Stop::Yielded) continue;
    bool whole_tree = o.fault == FaultKind::TimeLimit || o.fault == FaultKind::InstructionLimit;
    if (p->pid == 1 || whole_tree) {
      take_first_and_end_all();
      return o;
    }
    if (o.stop == Stop::Fault) log_ << o.message << std::endl;
    end(*p, o.stop == Stop::Fault ? kFaultStatus : o.exit_status);
  }
}

// Every process waits. On the virtual clock, time moves on to the first
// wait that time alone ends; waits the host can end are waited for; a time
// limit that passes meanwhile is reported by the next turn of the first
// live process; otherwise it is a deadlock.
std::optional<RunOutcome> ProcessTree::all_wait() {
  std::vector<const Wait*> waits;
  std::string what;
  Process* first_live = nullptr;
  for (const auto& p : processes_) {
    if (!p->kernel) continue;
    if (!first_live) first_live = p.get();
    const Wait& w = *p->kernel->waiting();
    waits.push_back(&w);
    what +=
        (what.empty() ? "" : "; ") + std::string("pid ") + std::to_string(p->pid) + ": " + w.what;
  }
  if (!first_live) throw std::logic_error("ProcessTree: no process left");
  if (std::optional<uint64_t> due = earliest_due(waits); due && !clock_.real_time()) {
    uint64_t now = clock_.now_us();
    if (*due > now) {
      clock_.advance_us(*due - now);
      return std::nullopt;
    }
  }
  if (!passed(deadline_) && await_host(waits, deadline_)) {
    if (!passed(deadline_)) return std::nullopt;
  }
  if (passed(deadline_)) {
    first_live->kernel->clear_wait();  // its turn stops at once, at the time limit
    return std::nullopt;
  }
  RunOutcome o;
  o.stop = Stop::Fault;
  o.fault = FaultKind::Deadlock;
  o.message = deadlock_message(what);
  take_first_and_end_all();
  return o;
}

void ProcessTree::end(Process& p, int32_t status) {
  p.kernel.reset();  // its descriptors close: pipe ends, streams never ended
  p.status = status;
  mapped_ -= p.mapped;
  p.mapped = 0;
  loaded_ -= p.loaded;
  p.loaded = 0;
  // An ended process whose parent has ended too is waited for by nobody.
  std::vector<int32_t> gone;
  for (const auto& q : processes_) {
    const Process* parent = find(q->parent);
    if (!q->kernel && q->pid != 1 && (!parent || !parent->kernel)) gone.push_back(q->pid);
  }
  std::erase_if(processes_, [&gone](const auto& q) {
    return std::find(gone.begin(), gone.end(), q->pid) != gone.end();
  });
}

// The first process stays for what its run leaves behind; the others end.
void ProcessTree::take_first_and_end_all() {
  first_ = std::move(processes_.front()->kernel);
  first_->set_process(nullptr, 1);
  for (auto& q : processes_) q->kernel.reset();
}

std::unique_ptr<Kernel> ProcessTree::take_first() { return std::move(first_); }

ProcessTree::Child ProcessTree::child(int32_t parent, int32_t pid) const {
  Child state = Child::None;
  for (const auto& p : processes_) {
    if (p->parent != parent || (pid != -1 && p->pid != pid)) continue;
    if (!p->kernel) return Child::Ended;
    state = Child::Running;
  }
  return state;
}

std::optional<ProcessTree::Ended> ProcessTree::reap(int32_t parent, int32_t pid) {
  for (auto it = processes_.begin(); it != processes_.end(); ++it) {
    const Process& p = **it;
    if (p.parent != parent || (pid != -1 && p.pid != pid) || p.kernel) continue;
    Ended e{p.pid, p.status};
    processes_.erase(it);
    return e;
  }
  return std::nullopt;
}

bool ProcessTree::charge_memory(int32_t pid, uint64_t bytes) {
  Process* p = find(pid);
  if (!p || mapped_ + bytes > kMaxMappedBytes) return false;
  mapped_ += bytes;
  p->mapped += bytes;
  return true;
}

void ProcessTree::release_memory(int32_t pid, uint64_t bytes) {
  Process* p = find(pid);
  if (!p) return;
  bytes = std::min(bytes, p->mapped);
  p->mapped -= bytes;
  mapped_ -= bytes;
}

}  // namespace vyros
