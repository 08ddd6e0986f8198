// Test harness: a guest image loaded into a fresh stand-in kernel, with
// helpers to call its functions by symbol and to reach its memory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel.h"

namespace vyros::test {

// Absolute path of a built guest image, e.g. "runtime_test_image" or
// "view_backend_daxo".
std::string guest_image_path(const std::string& name);

// One loaded image, not yet started: functions are called directly.
class Guest {
 public:
  explicit Guest(const std::string& image_name, KernelConfig config = {},
                 std::vector<std::string> argv = {});

  Kernel& kernel() { return kernel_; }
  GuestMemory& mem() { return kernel_.memory(); }
  uint32_t sym(const std::string& name) const;

  // cdecl call; fails the test (ADD_FAILURE + throw) if the guest faults.
  uint32_t call(const std::string& fn, const std::vector<uint32_t>& args = {});
  int32_t call_i(const std::string& fn, const std::vector<uint32_t>& args = {}) {
    return static_cast<int32_t>(call(fn, args));
  }
  uint64_t call64(const std::string& fn, const std::vector<uint32_t>& args = {});
  // st(0) as 10 raw bytes of an 80-bit extended value.
  std::array<uint8_t, 10> call_x87(const std::string& fn,
                                   const std::vector<uint32_t>& args = {});
  long double call_ld(const std::string& fn, const std::vector<uint32_t>& args = {});
  // The outcome of a call that may fault (no test failure on a fault).
  RunOutcome try_call(const std::string& fn, const std::vector<uint32_t>& args = {});

  // Scratch memory (zeroed, guard page after it).
  uint32_t alloc(uint32_t n);
  uint32_t str(std::string_view s);                  // copy with terminator
  uint32_t bytes(const std::vector<uint8_t>& b);
  std::vector<uint8_t> read(uint32_t addr, uint32_t n) const;
  std::string cstr(uint32_t addr) const;
  uint32_t u32(uint32_t addr) const { return kernel_.memory().read_u32(addr); }
  void set_u32(uint32_t addr, uint32_t v) { kernel_.memory().write_u32(addr, v); }
  uint32_t u32_at(const std::string& symbol) const { return u32(sym(symbol)); }

  // Trace helpers.
  const std::vector<TraceRecord>& trace() const { return kernel_.trace(); }
  std::vector<TraceRecord> calls(uint32_t nr) const { return kernel_.trace_of(nr); }
  size_t trace_size() const { return kernel_.trace().size(); }

 private:
  Kernel kernel_;
};

// A whole run of an image with arguments (argv[0] is the image's name).
struct ProgramRun {
  RunOutcome outcome;
  std::string stdout_text;            // bytes the guest wrote to descriptor 1
  std::vector<TraceRecord> trace;
};

// setup runs after the services are added and before load: tests add or
// override services there.
ProgramRun run_program(const std::string& image_name,
                       const std::vector<std::string>& args,
                       KernelConfig config = {},
                       const std::function<void(Kernel&)>& setup = {});

}  // namespace vyros::test
