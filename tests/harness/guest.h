// Test harness: a guest image loaded into a fresh stand-in kernel, with
// helpers to call its functions by symbol and to reach its memory.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel.h"

namespace vyros {
class Console;
}

namespace vyros::test {

// Absolute path of a built guest image, e.g. "runtime_test_image" or
// "view_backend_daxo".
std::string guest_image_path(const std::string& name);
// Absolute path of the built vyros-run command.
std::string vyros_run_path();

// One loaded image, not yet started: functions are called directly. The
// core services are in place, the console does not echo to the terminal.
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
  std::array<uint8_t, 10> call_x87(const std::string& fn, const std::vector<uint32_t>& args = {});
  long double call_ld(const std::string& fn, const std::vector<uint32_t>& args = {});
  // The outcome of a call that may fault or exit (no test failure then).
  RunOutcome try_call(const std::string& fn, const std::vector<uint32_t>& args = {});

  // Call nr of a service module (not necessarily added to the kernel) with
  // these slots, as a trap would run it on this kernel: a bad guest pointer
  // gives -14. Fails the test (ADD_FAILURE + throw) if the module lacks nr.
  int32_t serve(Service& service, uint32_t nr, std::initializer_list<uint32_t> slots = {});

  // Scratch memory (zeroed, guard page directly after the last byte).
  uint32_t alloc(uint32_t n);
  uint32_t str(std::string_view s);  // copy with terminator
  uint32_t bytes(const std::vector<uint8_t>& b);
  std::vector<uint8_t> read(uint32_t addr, uint32_t n) const;
  std::string cstr(uint32_t addr) const;
  uint32_t u32(uint32_t addr) const { return kernel_.memory().read_u32(addr); }
  void set_u32(uint32_t addr, uint32_t v) { kernel_.memory().write_u32(addr, v); }
  uint32_t u32_at(const std::string& symbol) const { return u32(sym(symbol)); }

  // The console: what the guest wrote to descriptor 1, what it will read
  // from descriptor 0.
  const std::string& output() const;
  void set_stdin(std::string bytes);

  // Trace helpers.
  const std::vector<TraceRecord>& trace() const { return kernel_.trace(); }
  std::vector<TraceRecord> calls(uint32_t nr) const { return kernel_.trace_of(nr); }
  size_t trace_size() const { return kernel_.trace().size(); }

 private:
  Kernel kernel_;
  Console* console_ = nullptr;
};

// A whole run of an image with arguments (argv[0] is the image's name).
struct ProgramRun {
  RunOutcome outcome;
  std::string stdout_text;  // bytes the guest wrote to descriptor 1
  std::vector<TraceRecord> trace;
};

// setup runs after the services are added and before load: tests add or
// override services there.
ProgramRun run_program(const std::string& image_name, const std::vector<std::string>& args,
                       KernelConfig config = {}, const std::function<void(Kernel&)>& setup = {});

// A fresh guest root, "root" inside a fresh temporary parent folder. The
// parent holds nothing else but what write_outside puts there, so anything
// a broken root confinement writes beside the root lands in the parent.
// When the object goes away, every change in the parent outside the root
// (a new entry, an outside file changed or gone) fails the running test;
// then the parent is removed with everything in it.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& parent() const { return parent_; }
  // Creates or replaces root/rel (and the folders above it).
  std::filesystem::path write_file(const std::string& rel, std::string_view bytes) const;
  std::filesystem::path write_file(const std::string& rel, const std::vector<uint8_t>& bytes) const;
  std::string read_file(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  // Creates parent/rel beside the root: a file the guest must not reach.
  std::filesystem::path write_outside(const std::string& rel, std::string_view bytes);
  // What changed in the parent outside the root, one line per path.
  std::vector<std::string> changes_outside() const;
  // A kernel configuration with this folder as root.
  KernelConfig config() const;

 private:
  std::filesystem::path parent_;
  std::filesystem::path path_;
  std::map<std::filesystem::path, std::string> outside_;  // relative to parent_
};

// Result of running a command (vyros-run, daxo) as a separate process.
struct CommandRun {
  int exit_status = -1;
  std::string stdout_text;
  std::string stderr_text;
};
// The command's standard input is /dev/null, or stdin_fd for the _from forms.
CommandRun run_command(const std::string& path, const std::vector<std::string>& args);
CommandRun run_vyros_run(const std::vector<std::string>& args);
CommandRun run_command_from(int stdin_fd, const std::string& path,
                            const std::vector<std::string>& args);
CommandRun run_vyros_run_from(int stdin_fd, const std::vector<std::string>& args);

// Where two interleaved stereo sample streams first differ ("frame 12
// right: 5 instead of 7", or the frame counts); empty when they are equal.
std::string first_sample_difference(const std::vector<int16_t>& got,
                                    const std::vector<int16_t>& want);

}  // namespace vyros::test
