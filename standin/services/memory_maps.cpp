#include "memory_maps.h"

#include <cstring>
#include <vector>

#include "core/address_space.h"
#include "core/kernel.h"
#include "core/process_tree.h"
#include "services/files.h"

namespace vyros {
namespace {

constexpr int32_t kEINVAL = -VYROS_EINVAL, kEACCES = -VYROS_EACCES, kENOMEM = -VYROS_ENOMEM,
                  kEBADF = -VYROS_EBADF;
constexpr uint32_t kPage = 0x1000;
// Linux's i386 numbers.
constexpr uint32_t kProtRead = 1, kProtWrite = 2, kProtExec = 4;
constexpr uint32_t kMapShared = 0x01, kMapPrivate = 0x02, kMapFixed = 0x10, kMapAnonymous = 0x20;

uint64_t pages_up(uint64_t n) { return (n + kPage - 1) & ~uint64_t(kPage - 1); }

bool overlaps(const AddressSpace& space, uint32_t base, uint32_t size) {
  for (const AddressSpace::Mapping& m : space.mappings())
    if (uint64_t(m.base) < uint64_t(base) + size && uint64_t(m.base) + m.size > base) return true;
  return false;
}

}  // namespace

std::vector<SyscallEntry> MemoryMapService::calls() {
  auto bind = [this](int32_t (MemoryMapService::*m)(Kernel&, const SyscallArgs&)) {
    return [this, m](Kernel& k, const SyscallArgs& a) { return (this->*m)(k, a); };
  };
  return {
      {abi::call::mmap, bind(&MemoryMapService::sys_mmap)},
      {abi::call::munmap, bind(&MemoryMapService::sys_munmap)},
  };
}

// The hint when it is free, otherwise the highest free range in [low, high).
uint32_t MemoryMapService::free_range(Kernel& k, uint32_t hint, uint32_t size, uint32_t low,
                                      uint32_t high) const {
  const AddressSpace& space = k.address_space();
  if (hint && hint % kPage == 0 && hint >= low && uint64_t(hint) + size <= high &&
      !overlaps(space, hint, size))
    return hint;
  uint64_t top = high;
  const auto& maps = space.mappings();
  for (auto it = maps.rbegin(); it != maps.rend(); ++it) {
    uint64_t end = uint64_t(it->base) + it->size;
    if (end >= top) {
      top = std::min<uint64_t>(top, it->base);
      continue;
    }
    if (top - end >= size && top - size >= low) return uint32_t(top - size);
    top = it->base;
  }
  return top >= uint64_t(low) + size ? uint32_t(top - size) : 0;
}

bool MemoryMapService::range_is_ours(Kernel& k, uint32_t base, uint32_t size) const {
  const AddressSpace& space = k.address_space();
  for (uint64_t p = base; p < uint64_t(base) + size; p += kPage)
    if (space.find(uint32_t(p)) && !pages_.count(uint32_t(p))) return false;
  return true;
}

// Whether the range holds part of an executable map and not all of it.
bool MemoryMapService::cuts_code(uint32_t base, uint32_t size) const {
  uint64_t end = uint64_t(base) + size;
  for (auto [b, n] : code_)
    if (b < end && uint64_t(b) + n > base && (b < base || uint64_t(b) + n > end)) return true;
  return false;
}

void MemoryMapService::remove(Kernel& k, uint32_t base, uint32_t size) {
  uint64_t end = uint64_t(base) + size;
  for (auto it = code_.lower_bound(base); it != code_.end() && it->first < end;) {
    k.drop_code(it->first);
    it = code_.erase(it);
  }
  uint64_t freed = 0;
  for (uint64_t p = base; p < uint64_t(base) + size; p += kPage)
    freed += pages_.erase(uint32_t(p)) * kPage;
  k.address_space().unmap(base, size);
  mapped_ -= freed;
  if (ProcessTree* tree = k.tree()) tree->release_memory(k.pid(), freed);
}

// The file's bytes from offset, as far as it has them; the rest stays zero.
int32_t MemoryMapService::fill_from_file(Kernel& k, uint32_t base, uint32_t size, int32_t fd,
                                         uint32_t offset) {
  auto* files = k.find_service<FilesService>();
  OpenFile* f = files ? files->descriptors().find(fd) : nullptr;
  if (!f) return kEBADF;
  std::vector<uint8_t> bytes(size);
  int32_t got = f->read_at(offset, bytes.data(), size);
  if (got < 0) return got;
  AddressSpace& space = k.address_space();
  std::memcpy(space.host(base), bytes.data(), uint32_t(got));
  space.mark_written(base, size);
  return 0;
}

int32_t MemoryMapService::sys_mmap(Kernel& k, const SyscallArgs& a) {
  uint32_t addr = a.slot[0], prot = a.slot[2], flags = a.slot[3], offset = a.slot[5];
  int32_t fd = a.sarg(4);
  uint64_t size = pages_up(a.slot[1]);
  bool anonymous = flags & kMapAnonymous;
  if (a.slot[1] == 0 || (prot & ~(kProtRead | kProtWrite | kProtExec)) ||
      (flags & ~(kMapShared | kMapPrivate | kMapFixed | kMapAnonymous)) ||
      ((flags & kMapShared) != 0) == ((flags & kMapPrivate) != 0))
    return kEINVAL;
  if ((flags & kMapShared) && !anonymous) return kEINVAL;  // nothing is written back
  if (!anonymous && offset % kPage) return kEINVAL;
  if ((prot & kProtExec) && (prot & kProtWrite)) return kEACCES;
  if (mapped_ + size > kMaxMappedBytes) return kENOMEM;
  bool exec = prot & kProtExec;
  uint32_t low = exec ? AddressSpace::kCodeBase : kMapLow;
  uint32_t high = exec ? kMapHigh : AddressSpace::kCodeBase;
  uint32_t base = 0;
  if (flags & kMapFixed) {
    // Code in the code window only, and nothing else there.
    if (addr % kPage || addr < (exec ? low : kPage) || uint64_t(addr) + size > high) return kEINVAL;
    if (!range_is_ours(k, addr, uint32_t(size)) || cuts_code(addr, uint32_t(size))) return kEINVAL;
    remove(k, addr, uint32_t(size));  // a fixed map replaces the maps it covers
    base = addr;
  } else {
    base = free_range(k, addr, uint32_t(size), low, high);
    if (!base) return kENOMEM;
  }
  ProcessTree* tree = k.tree();
  if (tree && !tree->charge_memory(k.pid(), size)) return kENOMEM;
  uint32_t perms = (prot & kProtRead ? UC_PROT_READ : 0) | (prot & kProtWrite ? UC_PROT_WRITE : 0) |
                   (prot & kProtExec ? UC_PROT_EXEC : 0);
  // x86 pages that can be written or run can be read
  if (prot & (kProtWrite | kProtExec)) perms |= UC_PROT_READ;
  if (!k.address_space().map(base, uint32_t(size), perms)) {
    if (tree) tree->release_memory(k.pid(), size);
    return kENOMEM;
  }
  for (uint64_t p = base; p < base + size; p += kPage) pages_.insert(uint32_t(p));
  mapped_ += size;
  if (!anonymous)
    if (int32_t r = fill_from_file(k, base, uint32_t(size), fd, offset); r < 0) {
      remove(k, base, uint32_t(size));
      return r;
    }
  if (prot & kProtExec) {
    if (!k.add_code(base, uint32_t(size))) {
      remove(k, base, uint32_t(size));
      return kENOMEM;
    }
    code_[base] = uint32_t(size);
  }
  return int32_t(base);
}

// Whole pages of maps made here; anything else mapped in the range (the
// program's image, its stack) refuses the whole call.
int32_t MemoryMapService::sys_munmap(Kernel& k, const SyscallArgs& a) {
  uint32_t base = a.slot[0];
  uint64_t size = pages_up(a.slot[1]);
  if (base % kPage || a.slot[1] == 0 || uint64_t(base) + size > (1ull << 32)) return kEINVAL;
  if (!range_is_ours(k, base, uint32_t(size)) || cuts_code(base, uint32_t(size))) return kEINVAL;
  remove(k, base, uint32_t(size));
  return 0;
}

}  // namespace vyros
