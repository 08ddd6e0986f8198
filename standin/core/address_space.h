// The guest's address space: mappings backed by host memory, which the
// emulator runs on directly and host code reads and writes with memcpy, and
// the x86 page tables that say what the guest may touch.
//
// The emulator checks its own memory map before the CPU's page tables, and
// a bad access caught there is reported at the start of its translated
// block. So the emulator's map covers all 4 GiB, every byte readable and
// writable (executable where a mapping is), and the guest runs with paging
// on: a bad access raises a page fault, which the CPU reports at the exact
// instruction with every register as it was before it, while good accesses
// stay on the emulator's fast path. The page tables identity-map every
// mapping as a user page, writable only if it is, and leave all else not
// present; they and the kernel's own pages (supervisor pages: the guest
// runs at the user privilege level and cannot reach them) live in the
// stand-in's reserved area, where no guest page is mapped.
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <vector>

namespace vyros {

class AddressSpace {
 public:
  struct Mapping {
    uint32_t base;
    uint32_t size;
    uint32_t perms;  // UC_PROT_*
    bool contains(uint32_t a) const { return a >= base && a - base < size; }
  };

  explicit AddressSpace(uc_engine* uc);
  ~AddressSpace();
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

  // Maps size bytes (whole pages) at base, zeroed. Returns false when the
  // range overlaps a mapping or the reserved area, or the emulator refuses it.
  bool map(uint32_t base, uint32_t size, uint32_t perms);

  // Removes the pages of [base, base + size) from the mappings that hold
  // them, cutting a mapping where the range ends inside it; their contents
  // are gone, and touching them faults; the emulator's translations of
  // executable ones go with them. Only for pages mapped after seal().
  void unmap(uint32_t base, uint32_t size);

  // The kernel's page: present and writable for the kernel's privilege
  // only, never a mapping of the guest's. Its address; host() reaches it.
  uint32_t kernel_page() const;

  const Mapping* find(uint32_t addr) const;
  bool is_mapped(uint32_t addr, uint32_t n, bool for_write) const;
  // Host address of guest byte addr (host memory backs the whole space).
  uint8_t* host(uint32_t addr) const { return memory_ + addr; }
  // In address order.
  const std::vector<Mapping>& mappings() const { return mappings_; }

  // Gives the emulator the whole space; executable mappings after it go in
  // [kCodeBase, kCodeEnd), where nothing else may be mapped.
  void seal();
  static constexpr uint32_t kCodeBase = 0x7C000000, kCodeEnd = 0x80000000;

  // Pages written since the last call, by the guest (the CPU marks them in
  // the page tables) or by the host through mark_written; f(page address)
  // for each, and the marks are cleared.
  template <class F> void take_written_pages(F f) {
    for (const Mapping& m : mappings_)
      if (m.perms & UC_PROT_WRITE)
        for (uint64_t a = m.base; a < uint64_t(m.base) + m.size; a += 0x1000)
          if (clear_written(uint32_t(a))) f(uint32_t(a));
    flush_translations();
  }
  void mark_written(uint32_t addr, uint32_t n);

  // Empties the CPU's cache of page translations (not the emulator's
  // translated code): what was filled in under a memory hook keeps taking
  // the hook's slow path until then.
  void flush_translations();

 private:
  bool make_executable(uint32_t base, uint32_t size);
  void drop_executable(uint32_t base, uint32_t size);
  bool add_region(uint64_t from, uint64_t to, uint32_t perms);
  uint32_t* page_table_for(uint32_t addr);
  bool clear_written(uint32_t page);
  void set_entries(uint32_t base, uint32_t size, uint32_t flags);

  uc_engine* uc_;
  uint8_t* memory_ = nullptr;             // 4 GiB, committed as touched
  std::map<uint64_t, uint64_t> regions_;  // the emulator's map: base -> end
  bool sealed_ = false;                   // regions_ cover all 4 GiB
  bool flush_page_mapped_ = false;
  std::vector<Mapping> mappings_;  // sorted by base
  uint32_t tables_used_ = 1;       // pages of page tables in use
};

}  // namespace vyros
