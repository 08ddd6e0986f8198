// Running the guest: the dispatch of its system calls, a run from the
// entry point or a call of one function, and the limits a run keeps to.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "kernel_impl.h"

namespace vyros {
namespace {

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

// A count of instructions no turn reaches.
constexpr size_t kUnreachedCount = size_t(1) << 62;

}  // namespace

// Exceptions must not cross the emulator's C frames: every failure of a
// handler becomes a negative result for the guest.
int32_t Kernel::Impl::serve(const SyscallEntry& e, const SyscallArgs& a) {
  SyscallFn fn = e.fn;  // the handler may replace its own table entry
  try {
    return fn(kernel, a);
  } catch (const GuestFault&) {
    return kEFAULT;
  } catch (const std::exception& ex) {
    std::cerr << "vyros-run: call " << a.nr << " (" << e.name << ") failed: " << ex.what()
              << std::endl;
    return kEIO;
  } catch (...) {
    return kEIO;
  }
}

void Kernel::Impl::dispatch() {
  static const int kSlots[6] = {UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
  SyscallArgs a;
  a.nr = reg(UC_X86_REG_EAX);
  for (int i = 0; i < 6; ++i) a.slot[i] = reg(kSlots[i]);
  TraceRecord rec;
  rec.time_us = clock.now_us();
  rec.pid = pid;
  rec.nr = a.nr;
  std::copy(a.slot, a.slot + 6, rec.slot);
  auto it = table.find(a.nr);
  if (it == table.end()) {
    rec.result = kENOSYS;
    rec.name = "unknown";
  } else {
    rec.served = true;
    rec.name = it->second.name;
    rec.result = serve(it->second, a);
    if (waiting) {
      // Made again when the process next runs (execute() goes back over
      // the instruction once the emulator has stopped: a write of eip
      // here would start it again).
      uc_emu_stop(uc);
      return;
    }
    if (yield_requested) uc_emu_stop(uc);
    // A call that ended at the run's time limit (a sleep, a wait, a
    // frame's drawing) ends the run there.
    if (passed(clock.deadline())) uc_emu_stop(uc);
  }
  set_reg(UC_X86_REG_EAX, uint32_t(rec.result));
  trace->add(rec);
  if (trace->limit_reached()) stop_for_output_limit();
  if (config.trace_echo) std::cerr << TraceLog::line(rec) << std::endl;
}

// Ends the run with the given status (exit, and services).
void Kernel::Impl::stop_for_output_limit() {
  if (pending) return;
  RunOutcome o;
  o.stop = Stop::Fault;
  o.fault = FaultKind::OutputLimit;
  o.pc = reg(UC_X86_REG_EIP);
  o.fault_address = o.pc;
  pending = o;
  uc_emu_stop(uc);
}

void Kernel::Impl::request_exit(int32_t status) {
  if (pending) return;
  RunOutcome o;
  o.stop = Stop::Exited;
  o.exit_status = status;
  o.pc = reg(UC_X86_REG_EIP);
  pending = o;
  tell_run_ending(o);
  uc_emu_stop(uc);
}

void Kernel::Impl::fresh_registers(uint32_t esp, uint32_t eip) {
  for (int r : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                UC_X86_REG_EDI, UC_X86_REG_EBP})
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
void Kernel::Impl::recover_from_fault(const RunOutcome& o) {
  if (o.stop == Stop::Fault && uc_context_restore(uc, first_state) != UC_ERR_OK)
    throw std::runtime_error("cannot restore the CPU state");
}

// After a cdecl call returns, the callee-saved registers hold what the
// caller left in them and esp points at the arguments again.
RunOutcome Kernel::Impl::check_callee_saved(const RunOutcome& returned, uint32_t frame) {
  std::string broken;
  auto add = [&broken](const char* name) {
    broken += (broken.empty() ? "" : ", ") + std::string(name);
  };
  for (const CallerJunk& j : kCallerJunk)
    if (j.saved_name && reg(j.reg) != j.value) add(j.saved_name);
  if (reg(UC_X86_REG_ESP) != frame) add("esp");
  if (broken.empty()) return returned;
  fault(FaultKind::CallingConvention, reg(UC_X86_REG_EIP), reg(UC_X86_REG_EIP), broken);
  return *pending;
}

// The host time at which the run's time limit ends it: for the first run
// after a load, counted from the start of the load.
Deadline Kernel::Impl::run_deadline() const {
  auto from = load_started.value_or(std::chrono::steady_clock::now());
  load_started.reset();
  if (config.wall_time_limit_s <= 0) return std::nullopt;
  std::chrono::duration<double> limit(config.wall_time_limit_s);
  return from + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
}

// Runs from begin until a fault, an exit, with a return address the return
// there, or (Yielded) a call that waits or yields, or the end of the slice.
RunOutcome Kernel::Impl::execute(uint32_t begin, std::optional<uint32_t> return_address,
                                 const SliceLimits& limits) {
  pending.reset();
  waiting.reset();
  yield_requested = false;
  shared = limits.shared;
  run_instructions = limits.instructions_used;
  bool limited = limits.deadline.has_value();
  if (limited) {
    // Real-time sleeps and the drawing of a frame end at the same moment.
    watchdog.arm(*limits.deadline);
    clock.set_deadline(limits.deadline);
  }
  // Once the emulator has counted, it keeps counting: going back to no
  // count empties its whole cache of translated code, which costs far
  // more than counting (a process alone again runs on with a count it
  // does not reach).
  counted = counted || limits.slice;
  size_t count = limits.slice ? limits.slice : counted ? kUnreachedCount : 0;
  tell_run_starting(begin);
  uc_err err = uc_emu_start(uc, begin, 0, 0, count);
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
  RunOutcome yielded;
  yielded.stop = Stop::Yielded;
  yielded.pc = pc;
  if (waiting) {
    // Back over the two bytes of `int $0x80`, with the registers as they
    // were at the trap: the call is made again.
    set_reg(UC_X86_REG_EIP, pc - 2);
    yielded.pc = pc - 2;
    return yielded;
  }
  if (yield_requested) return yielded;
  if (auto s = screened.at(pc);
      s && (s->kind != ScreenedInstruction::Iret || iret_leaves_user_mode(*s))) {
    screened_fault(pc, *s);
    return *pending;
  }
  if (!page_fault_repeated) {
    fault(FaultKind::Interrupt, pc, pc, "interrupt 0xe (page fault, not repeated)", 14);
    return *pending;
  }
  // The emulator stops by itself only at its stop addresses, and at the
  // end of a count.
  if (count) return yielded;
  fault(FaultKind::InvalidInstruction, pc, pc, "execution stopped");
  return *pending;
}

RunOutcome Kernel::Impl::deadlock(const std::string& what) {
  uint32_t pc = reg(UC_X86_REG_EIP);
  fault(FaultKind::Deadlock, pc, pc, what);
  return *pending;
}

// A kernel on its own: a waiting call waits for the host, and is a
// deadlock when only another process could end it.
RunOutcome Kernel::Impl::run_alone(uint32_t begin, std::optional<uint32_t> return_address) {
  SliceLimits limits;
  limits.deadline = run_deadline();
  for (;;) {
    RunOutcome o = execute(begin, return_address, limits);
    if (o.stop != Stop::Yielded) return o;
    limits.instructions_used = run_instructions;
    begin = reg(UC_X86_REG_EIP);
    if (!waiting) continue;
    std::optional<Wait> w = std::move(waiting);
    while (!(w->ready && w->ready())) {
      if (passed(limits.deadline)) break;  // the next turn reports the time limit
      if (!await_host({&*w}, limits.deadline)) return deadlock(w->what);
      if (!w->ready) break;
    }
  }
}

RunOutcome Kernel::Impl::run() {
  if (!loaded) throw std::logic_error("Kernel::run before load");
  fresh_registers(initial_esp, image.entry);
  started = true;
  RunOutcome o = run_alone(image.entry, std::nullopt);
  recover_from_fault(o);
  return o;
}

RunOutcome Kernel::Impl::run_slice(const SliceLimits& limits) {
  if (!loaded) throw std::logic_error("Kernel::run_slice before load");
  if (!started) {
    fresh_registers(initial_esp, image.entry);
    started = true;
  }
  RunOutcome o = execute(reg(UC_X86_REG_EIP), std::nullopt, limits);
  recover_from_fault(o);
  return o;
}

RunOutcome Kernel::Impl::call(uint32_t function, const std::vector<uint32_t>& args) {
  if (!loaded) throw std::logic_error("Kernel::call before load");
  // Arguments start on a 16-byte boundary; the return address sits below.
  uint32_t frame = (call_stack_top - uint32_t(args.size() * 4)) & ~15u;
  copy_in(frame, args.data(), uint32_t(args.size() * 4));
  uint32_t ret = kReturnAddress;
  copy_in(frame - 4, &ret, 4);
  fresh_registers(frame - 4, function);
  for (const CallerJunk& j : kCallerJunk) set_reg(j.reg, j.value);
  RunOutcome o = run_alone(function, kReturnAddress);
  if (o.stop == Stop::Returned) o = check_callee_saved(o, frame);
  eax = reg(UC_X86_REG_EAX);
  edx = reg(UC_X86_REG_EDX);
  st0 = read_st0();
  recover_from_fault(o);
  return o;
}

}  // namespace vyros
