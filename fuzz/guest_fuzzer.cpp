/*
 * Runs guest functions for fuzz targets inside an emulated kernel and turns bad outcomes into
 * aborts. Construction loads the image, runs the target's set-up and saves a snapshot; a target
 * then calls restore() before each input and call() for each guest function. While the guest runs,
 * on_block() sees its basic blocks, feeds libFuzzer's counters and spends the input's block
 * budget.
 */
#include "guest_fuzzer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "services/core_services.h"

namespace vyros::fuzz {
namespace {

// libFuzzer reads counters in this section as coverage features.
constexpr size_t kEdgeCounters = 1 << 16;
__attribute__((section("__libfuzzer_extra_counters"))) uint8_t g_guest_edges[kEdgeCounters];

// Blocks one input may enter before it counts as a hang.
constexpr uint64_t kBlockBudget = 2'000'000;
constexpr int32_t kBudgetExit = -0x0B0D6E7;

size_t g_blocks_entered = 0;

// Nothing of the calls is kept: an input's calls are checked as they come.
KernelConfig quiet_config() {
  KernelConfig c;
  c.trace_kept = 0;
  return c;
}

void print_summary() {
  std::fprintf(stderr, "guest coverage: %zu distinct basic blocks entered\n", g_blocks_entered);
}

uint32_t mix(uint32_t a) { return (a * 0x9E3779B1u) >> 16; }

}  // namespace

void finding(const std::string& what) {
  std::fprintf(stderr, "guest fuzz finding: %s\n", what.c_str());
  std::abort();
}

std::string printable(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    char b[8];
    std::snprintf(b, sizeof b, c >= 32 && c < 127 && c != '"' && c != '\\' ? "%c" : "\\x%02x", c);
    out += b;
  }
  return out + "\"";
}

std::string main_build_path(const std::string& relative) {
  return std::string(VYROS_GUEST_BUILD) + "/" + relative;
}

GuestFuzzer::GuestFuzzer(const std::string& image, std::function<void(GuestFuzzer&)> setup)
    : path_(image == "view_backend_daxo" ? main_build_path("apps/view_backend_daxo/" + image)
                                         : main_build_path("tests/guest/" + image)),
      name_(image),
      setup_(std::move(setup)),
      blocks_left_(kBlockBudget) {
  start_kernel();
  uint32_t text_end = 0;
  text_base_ = 0xFFFFFFFF;
  for (const Segment& s : kernel_->image().segments)
    if (s.exec)
      text_base_ = std::min(text_base_, s.vaddr), text_end = std::max(text_end, s.vaddr + s.memsz);
  // One flag per byte from the lowest executable address to the highest end. Until this runs the
  // vector is empty, so blocks entered during the first set-up are not counted.
  entered_.assign(text_end - text_base_, false);
  static bool summary_registered = (std::atexit(print_summary), true);
  (void)summary_registered;
}

void GuestFuzzer::start_kernel() {
  saved_.reset();  // before the kernel it belongs to
  kernel_ = std::make_unique<Kernel>(quiet_config());
  kernel_->observe_blocks([this](uint32_t a) { on_block(a); });
  add_core_services(*kernel_);
  kernel_->load(path_, {name_});
  setup_(*this);
  saved_ = kernel_->snapshot();
}

void GuestFuzzer::on_block(uint32_t address) {
  uint32_t here = mix(address);
  ++g_guest_edges[(here ^ previous_) % kEdgeCounters];
  // The shift makes an edge depend on direction: A to B and B to A get different counters, and a
  // block looping to itself does not always land on counter 0.
  previous_ = here >> 1;
  // An address below text_base_ wraps to a huge offset, so this one comparison rejects both sides.
  if (address - text_base_ < entered_.size() && !entered_[address - text_base_]) {
    entered_[address - text_base_] = true;
    ++g_blocks_entered;
  }
  if (blocks_left_-- == 0) kernel_->request_exit(kBudgetExit);
}

uint32_t GuestFuzzer::put_at_end(uint32_t buffer, uint32_t size, const std::string& s) {
  // With size 201 and "abc", the four bytes take offsets 197 to 200. The string and its terminator
  // must fit in size, or the start falls before the buffer.
  uint32_t at = buffer + size - uint32_t(s.size() + 1);
  write(at, s.c_str(), uint32_t(s.size() + 1));
  return at;
}

void GuestFuzzer::restore() {
  if (++restores_ % kInputsPerKernel == 0) start_kernel();
  kernel_->restore(*saved_);
  previous_ = 0;
  // Reset last, since set-up on a new kernel may have spent some of it.
  blocks_left_ = kBlockBudget;
}

uint32_t GuestFuzzer::call(const std::string& fn, const std::vector<uint32_t>& args) {
  RunOutcome o = kernel_->call(sym(fn), args);
  // Tested first, so that a hang is not reported as a plain exit.
  if (o.stop == Stop::Exited && o.exit_status == kBudgetExit)
    finding(fn + " did not return within " + std::to_string(kBlockBudget) + " basic blocks");
  if (o.stop != Stop::Returned) finding(fn + ": " + (o.message.empty() ? "exited" : o.message));
  return kernel_->last_eax();
}

}  // namespace vyros::fuzz
