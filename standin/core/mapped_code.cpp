// Code mapped after loading (an executable memory map): screened as the
// image's code is, with stops in front of the instructions the emulator
// cannot translate and hooks at the others, all removed with the map.
#include <algorithm>

#include "kernel_impl.h"

namespace vyros {
namespace {

// Each map costs the emulator a region of its own and a few hooks (every
// hook is looked at for each instruction it translates), and its screening
// takes time in proportion to its size: as much as a program's image at
// most.
constexpr size_t kMaxCodeMaps = 64;
constexpr uint64_t kMaxCodeMapBytes = 64u << 20;
constexpr size_t kCodeMapHookRanges = 8;

// The addresses of sorted that lie in [base, base + size).
std::vector<uint32_t> within(const std::vector<uint32_t>& sorted, uint32_t base, uint32_t size) {
  auto first = std::lower_bound(sorted.begin(), sorted.end(), base);
  auto last = std::lower_bound(first, sorted.end(), uint64_t(base) + size,
                               [](uint32_t a, uint64_t end) { return a < end; });
  return {first, last};
}

}  // namespace

bool Kernel::Impl::add_code(uint32_t base, uint32_t size) {
  if (code_maps.size() >= kMaxCodeMaps || code_map_bytes + size > kMaxCodeMapBytes) return false;
  const uint8_t* code = space->host(base);
  screened.add(code, size, base);
  if (!set_stops()) {
    screened.remove(base, size);
    return false;
  }
  CodeMap& m = code_maps[base];
  m.size = size;
  code_map_bytes += size;
  auto hook = [&](void* cb, const std::vector<uint32_t>& at) {
    for (auto [first, last] : covering_ranges(at, kCodeMapHookRanges))
      m.hooks.push_back(add_hook(UC_HOOK_CODE, cb, first, last));
  };
  hook(reinterpret_cast<void*>(&on_screened), within(screened.starts(), base, size));
  std::vector<uint32_t> rdtsc;
  find_rdtsc(code, size, base, rdtsc);
  hook(reinterpret_cast<void*>(&on_rdtsc), rdtsc);
  return true;
}

void Kernel::Impl::drop_code(uint32_t base) {
  auto it = code_maps.find(base);
  if (it == code_maps.end()) return;
  for (uc_hook h : it->second.hooks) uc_hook_del(uc, h);
  screened.remove(base, it->second.size);
  set_stops();  // fewer than before
  code_map_bytes -= it->second.size;
  code_maps.erase(it);
}

}  // namespace vyros
