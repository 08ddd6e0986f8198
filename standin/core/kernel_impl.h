// The inside of the stand-in kernel, shared by the files that implement it:
//   emulator_access.cpp  the CPU emulator, its registers and the guest's memory
//   program_loading.cpp  mapping the image, the initial stack and the stop page
//   mapped_code.cpp      code mapped after loading, screened as the image's
//   emulator_hooks.cpp   the hooks through which the emulator reports to us
//   guest_faults.cpp     fault reports and the replay of a page fault
//   run_loop.cpp         system call dispatch and the runs, with their limits
//   snapshot.cpp         saved and restored states
// kernel.cpp is the public face, Kernel, on top of them.
#pragma once
#include <unicorn/unicorn.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "address_space.h"
#include "code_screen.h"
#include "kernel.h"
#include "trace_log.h"
#include "watchdog.h"

namespace vyros {

constexpr uint32_t kPage = 0x1000;
// Address-space layout around the image.
constexpr uint32_t kStackTop = 0xC0000000;
constexpr uint32_t kStackSize = 1u << 20;  // guard page below stays unmapped
// The stop page holds the iret that enters user mode, at its start, and
// the return address of call(), where the emulator stops. Not at the
// page's start: the emulator also looks up the byte before the address it
// stops at, and the page below is not mapped.
constexpr uint32_t kStopPage = 0xBF000000;
constexpr uint32_t kReturnAddress = kStopPage + 16;
constexpr uint32_t kScratchBase = 0x40000000;
constexpr uint32_t kScratchEnd = 0xA0000000;
constexpr uint32_t kLastPage = 0xFFFFF000;

inline uint64_t page_up(uint64_t a) { return (a + kPage - 1) & ~uint64_t(kPage - 1); }

std::string hex8(uint32_t v);
// Where 0F 31 (rdtsc) starts in [base, base + size), held at code, in order.
void find_rdtsc(const uint8_t* code, uint32_t size, uint32_t base, std::vector<uint32_t>& found);
// The emulator stops in front of each screened instruction it cannot
// translate; each stop costs it some memory.
constexpr size_t kMaxStops = 1u << 16;

struct Kernel::Impl final : GuestMemory {
  Kernel& kernel;
  KernelConfig config;
  Clock clock;
  uc_engine* uc = nullptr;
  ElfImage image;
  bool loaded = false;
  std::unique_ptr<AddressSpace> space;
  std::map<uint32_t, SyscallEntry> table;
  std::shared_ptr<TraceLog> trace;
  uint32_t initial_esp = 0;
  uint32_t call_stack_top = 0;
  uint32_t scratch_next = kScratchBase;

  // By address: the emulator stops in front of them, or a hook catches them.
  ScreenedCode screened;
  // Code mapped after loading, by base: its size and the hooks made for it.
  struct CodeMap {
    uint32_t size;
    std::vector<uc_hook> hooks;
  };
  std::map<uint32_t, CodeMap> code_maps;
  uint64_t code_map_bytes = 0;
  // When load() began, until the first run: its time limit counts from then.
  mutable std::optional<std::chrono::steady_clock::time_point> load_started;
  uc_context* first_state = nullptr;  // the CPU's, once in user mode

  // State of the current run.
  std::optional<RunOutcome> pending;
  struct PageFault {
    uint32_t pc, address;
  };
  std::optional<PageFault> page_fault;  // stopped at it, not yet replayed
  bool replaying = false;
  struct Access {
    uint32_t address, size;
    bool write;
  };
  std::optional<Access> bad_access;  // of the replayed instruction
  bool faulted_again = false;        // the replayed instruction raised the fault again
  uint64_t replayed_instructions = 0;
  uc_hook replay_watch = 0;
  uint64_t instructions = 0;
  uint64_t run_instructions = 0;
  uint64_t next_fixed_tsc = 0;
  std::function<void(uint32_t)> block_observer;
  std::vector<DebugObserver*> debug_observers;  // debug_access.cpp

  // As one process of a tree (run_slice).
  ProcessTree* tree = nullptr;
  int32_t pid = 1;
  bool started = false;          // the first turn has begun at the entry point
  bool shared = false;           // others may run: a yield ends the turn
  bool yield_requested = false;  // a call asked to end the turn
  std::optional<Wait> waiting;   // the call that could not complete, made again next turn
  bool counted = false;          // a turn had a slice: the emulator counts from then on

  uint32_t eax = 0, edx = 0;
  std::optional<std::array<uint8_t, 10>> st0;
  Watchdog watchdog{[this] { uc_emu_stop(uc); }};  // never armed outside execute()

  Impl(Kernel& k, KernelConfig c);
  ~Impl() override;

  // ---- registers (emulator_access.cpp) ---------------------------------
  uint32_t reg(int r) const {
    uint32_t v = 0;
    uc_reg_read(uc, r, &v);
    return v;
  }
  void set_reg(int r, uint32_t v) { uc_reg_write(uc, r, &v); }
  void set_reg16(int r, uint16_t v) { uc_reg_write(uc, r, &v); }
  void reset_x87();
  std::optional<std::array<uint8_t, 10>> read_st0() const;

  // ---- memory (emulator_access.cpp) ------------------------------------
  void map(uint32_t base, uint32_t size, uint32_t perms);
  uint32_t alloc_scratch(uint32_t n);
  bool is_mapped(uint32_t addr, uint32_t n, bool for_write) const override;
  void copy_out(uint32_t addr, void* data, uint32_t n) const;
  void copy_in(uint32_t addr, const void* data, uint32_t n);
  std::vector<uint8_t> read(uint32_t addr, uint32_t n) const override;
  void write(uint32_t addr, const void* data, uint32_t n) override;
  std::string read_cstr(uint32_t addr, uint32_t max) const override;

  // ---- loading (program_loading.cpp) -----------------------------------
  void load(const std::string& elf_path, const std::vector<std::string>& argv);
  void map_image();
  void build_stack(const std::vector<std::string>& argv);
  void map_stop_page();
  void screen_code();
  bool set_stops();

  // ---- mapped code (mapped_code.cpp) -----------------------------------
  bool add_code(uint32_t base, uint32_t size);
  void drop_code(uint32_t base);

  // ---- hooks (emulator_hooks.cpp) --------------------------------------
  uc_hook add_hook(int type, void* cb, uint64_t begin = 1, uint64_t end = 0);
  void add_insn_hook(void* cb, int insn);
  void install_hooks();
  static void on_interrupt(uc_engine*, uint32_t intno, void* self);
  static bool on_bad_memory(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t,
                            void* self);
  static uint32_t on_port_in(uc_engine*, uint32_t port, int, void* self);
  static void on_port_out(uc_engine*, uint32_t port, int, uint32_t, void* self);
  static void on_fast_entry(uc_engine*, void* self);
  static bool on_invalid_insn(uc_engine*, void* self);
  static void on_instruction(uc_engine*, uint64_t address, uint32_t, void* self);
  static void on_block(uc_engine*, uint64_t address, uint32_t, void* self);
  static void on_screened(uc_engine*, uint64_t address, uint32_t, void* self);
  static void on_rdtsc(uc_engine*, uint64_t address, uint32_t, void* self);

  // ---- faults (guest_faults.cpp) ---------------------------------------
  std::string where(uint32_t pc) const;
  std::string at_insn(uint32_t pc) const;
  void fault(FaultKind kind, uint32_t address, uint32_t pc, const std::string& what = {},
             uint32_t vector = 0);
  std::string instruction_at(uint32_t pc) const;
  void interrupt_fault(uint32_t intno);
  void port_io_fault(uint32_t pc, uint32_t port);
  void screened_fault(uint32_t pc, const ScreenedInstruction& s);
  bool iret_leaves_user_mode(const ScreenedInstruction& s);
  void stop_at_page_fault();
  bool replay_page_fault();
  void end_replay();
  static void on_replayed_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                                 void* self);

  // ---- debug observers (debug_access.cpp) ------------------------------
  void tell_run_starting(uint32_t pc);
  void tell_run_ending(const RunOutcome& o);

  // ---- system calls and runs (run_loop.cpp) ----------------------------
  int32_t serve(const SyscallEntry& e, const SyscallArgs& a);
  void dispatch();
  void request_exit(int32_t status);
  void stop_for_output_limit();
  void fresh_registers(uint32_t esp, uint32_t eip);
  void recover_from_fault(const RunOutcome& o);
  RunOutcome check_callee_saved(const RunOutcome& returned, uint32_t frame);
  Deadline run_deadline() const;
  RunOutcome execute(uint32_t begin, std::optional<uint32_t> return_address,
                     const SliceLimits& limits);
  RunOutcome run_alone(uint32_t begin, std::optional<uint32_t> return_address);
  RunOutcome run_slice(const SliceLimits& limits);
  RunOutcome deadlock(const std::string& what);
  RunOutcome run();
  RunOutcome call(uint32_t function, const std::vector<uint32_t>& args);
};

}  // namespace vyros
