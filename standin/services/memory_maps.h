// Memory maps (mmap, munmap), with Linux's i386 numbers: anonymous maps of
// zeroed pages and private copies of a file, at a free page-aligned
// address (the address asked for is a hint unless MAP_FIXED). A map is
// never writable and executable at once; an executable one is screened as
// the program's image is (Kernel::add_code), and is removed whole or not at
// all. At most kMaxMappedBytes per process, and the tree's own bound
// (ProcessTree::kMaxMappedBytes). Failures are -4095 to -1, and no map is
// placed at an address that reads as one.
#pragma once
#include <cstdint>
#include <map>
#include <set>

#include "core/service.h"

namespace vyros {

class MemoryMapService : public Service {
 public:
  static constexpr uint64_t kMaxMappedBytes = 256ull << 20;
  // Where maps go when the address asked for is no hint; executable ones
  // in the code window at its top (AddressSpace::kCodeBase), the others
  // below it.
  static constexpr uint32_t kMapLow = 0x10000000, kMapHigh = 0x80000000;

  const char* name() const override { return "memory maps"; }
  std::vector<SyscallEntry> calls() override;

 private:
  int32_t sys_mmap(Kernel& k, const SyscallArgs& a);
  int32_t sys_munmap(Kernel& k, const SyscallArgs& a);
  uint32_t free_range(Kernel& k, uint32_t hint, uint32_t size, uint32_t low, uint32_t high) const;
  bool range_is_ours(Kernel& k, uint32_t base, uint32_t size) const;
  bool cuts_code(uint32_t base, uint32_t size) const;
  void remove(Kernel& k, uint32_t base, uint32_t size);
  int32_t fill_from_file(Kernel& k, uint32_t base, uint32_t size, int32_t fd, uint32_t offset);

  std::set<uint32_t> pages_;           // the pages mapped here, by address
  std::map<uint32_t, uint32_t> code_;  // the executable maps among them: base -> size
  uint64_t mapped_ = 0;
};

}  // namespace vyros
