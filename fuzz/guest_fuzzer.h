// What every guest fuzz target shares: a guest image loaded into the
// stand-in, its state saved after the target's set-up and restored before
// each input, the guest's basic-block edges fed to libFuzzer as extra
// coverage counters, and a budget that turns a hang into a finding. Every
// so many inputs the kernel is made anew (loaded and set up again): the
// emulator keeps a little memory from every start that only closing it
// gives back, which over millions of inputs would grow without bound.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel.h"

namespace vyros::fuzz {

// Ends the process with a message, so libFuzzer keeps the input.
[[noreturn]] void finding(const std::string& what);

class GuestFuzzer {
 public:
  // Inputs one kernel serves before it is made anew.
  static constexpr uint64_t kInputsPerKernel = 20000;

  // image: the player (view_backend_daxo) or a test image of the main build.
  // setup runs on each new kernel once the image is loaded (scripting its
  // calls, taking scratch memory, writing it); the state it leaves is the
  // one every input starts from. A new kernel gives the same addresses for
  // the same set-up.
  GuestFuzzer(const std::string& image, std::function<void(GuestFuzzer&)> setup);

  Kernel& kernel() { return *kernel_; }
  uint32_t sym(const std::string& name) const { return kernel_->image().require_symbol(name); }
  uint32_t scratch(uint32_t n) { return kernel_->alloc_scratch(n); }
  void write(uint32_t addr, const void* data, uint32_t n) {
    kernel_->memory().write(addr, data, n);
  }
  std::vector<uint8_t> read(uint32_t addr, uint32_t n) const {
    return kernel_->memory().read(addr, n);
  }
  uint32_t u32(uint32_t addr) const { return kernel_->memory().read_u32(addr); }
  // Writes s and its terminator at the end of the scratch buffer of `size`
  // bytes at `buffer`, so that a read past the terminator faults; gives
  // where s starts.
  uint32_t put_at_end(uint32_t buffer, uint32_t size, const std::string& s);

  // Back to the state after set-up, with a fresh budget (on a new kernel
  // every kInputsPerKernel inputs).
  void restore();

  // Calls a guest function; a fault or a call past the budget is a finding.
  uint32_t call(const std::string& fn, const std::vector<uint32_t>& args);

 private:
  void start_kernel();
  void on_block(uint32_t address);

  std::string path_, name_;
  std::function<void(GuestFuzzer&)> setup_;
  std::unique_ptr<Kernel> kernel_;
  std::shared_ptr<const Kernel::Snapshot> saved_;
  uint64_t restores_ = 0;
  uint32_t previous_ = 0;
  uint64_t blocks_left_;
  std::vector<bool> entered_;  // by offset in the image's text, for the summary
  uint32_t text_base_ = 0;
};

// s in double quotes, bytes outside printable ASCII as \xHH.
std::string printable(const std::string& s);

// Absolute path of a file of the main build, given relative to its folder.
std::string main_build_path(const std::string& relative);

}  // namespace vyros::fuzz
