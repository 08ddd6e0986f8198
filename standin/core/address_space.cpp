#include "address_space.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace vyros {
namespace {

constexpr uint64_t kSpace = 1ull << 32;
constexpr uint32_t kPage = 0x1000;
// The page directory, then room for all 1024 page tables, then the
// kernel's page.
constexpr uint32_t kTablesBase = 0xB0000000;
constexpr uint32_t kTablesPages = 1 + 1024;
constexpr uint32_t kKernelPage = kTablesBase + kTablesPages * kPage;
constexpr uint64_t kReservedEnd = uint64_t(kKernelPage) + kPage;

constexpr uint32_t kPresent = 1, kWritable = 2, kUser = 4, kDirty = 0x40;
constexpr uint32_t kCr0Paging = 0x80000000, kCr0WriteProtect = 0x00010000;
constexpr uint32_t kReadWrite = UC_PROT_READ | UC_PROT_WRITE;

}  // namespace

AddressSpace::AddressSpace(uc_engine* uc) : uc_(uc) {
  void* p = mmap(nullptr, kSpace, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  memory_ = static_cast<uint8_t*>(p);
  uint32_t cr3 = kTablesBase, cr0 = 0;
  uc_reg_read(uc_, UC_X86_REG_CR0, &cr0);
  cr0 |= kCr0Paging | kCr0WriteProtect;  // read-only pages stay so for the kernel's privilege too
  uc_reg_write(uc_, UC_X86_REG_CR3, &cr3);
  uc_reg_write(uc_, UC_X86_REG_CR0, &cr0);
  set_entries(kKernelPage, kPage, kPresent | kWritable);
}

// The emulator is closed before this runs (the kernel owns both).
AddressSpace::~AddressSpace() { munmap(memory_, kSpace); }

bool AddressSpace::map(uint32_t base, uint32_t size, uint32_t perms) {
  uint64_t end = uint64_t(base) + size;
  if (base < kReservedEnd && kTablesBase < end) return false;
  auto next = std::upper_bound(mappings_.begin(), mappings_.end(), base,
                               [](uint32_t a, const Mapping& m) { return a < m.base; });
  if (next != mappings_.end() && next->base < end) return false;
  if (next != mappings_.begin() && uint64_t(std::prev(next)->base) + std::prev(next)->size > base)
    return false;
  if (perms & UC_PROT_EXEC ? !make_executable(base, size)
                           : sealed_ && base < kCodeEnd && kCodeBase < end)
    return false;
  mappings_.insert(next, {base, size, perms});
  // A mapping the guest may not touch at all (PROT_NONE) is not present.
  uint32_t flags = perms ? kPresent | kUser | ((perms & UC_PROT_WRITE) ? kWritable : 0) : 0;
  set_entries(base, size, flags);
  return true;
}

void AddressSpace::unmap(uint32_t base, uint32_t size) {
  uint64_t end = uint64_t(base) + size;
  std::vector<Mapping> kept;
  for (const Mapping& m : mappings_) {
    uint64_t m_end = uint64_t(m.base) + m.size;
    if (m_end <= base || m.base >= end) {
      kept.push_back(m);
      continue;
    }
    if (m.base < base) kept.push_back({m.base, base - m.base, m.perms});
    if (m_end > end) kept.push_back({uint32_t(end), uint32_t(m_end - end), m.perms});
    uint64_t from = std::max<uint64_t>(m.base, base), to = std::min(m_end, end);
    if (m.perms & UC_PROT_EXEC) drop_executable(uint32_t(from), uint32_t(to - from));
    set_entries(uint32_t(from), uint32_t(to - from), 0);
    madvise(memory_ + from, to - from, MADV_DONTNEED);  // mapped again, they are zero
  }
  mappings_ = std::move(kept);
  flush_translations();
}

uint32_t AddressSpace::kernel_page() const { return kKernelPage; }

// Executable mappings get emulator regions of their own; the rest of the
// space is mapped readable and writable around them when the guest first
// runs, but for the code window, one executable region. Later executable
// mappings go in the window: splitting a region means unmapping it, which
// costs time in proportion to its size. Nothing else is mapped there, so
// no page the guest can write is executable.
bool AddressSpace::make_executable(uint32_t base, uint32_t size) {
  if (sealed_) return base >= kCodeBase && uint64_t(base) + size <= kCodeEnd;
  return add_region(base, uint64_t(base) + size, kReadWrite | UC_PROT_EXEC);
}

// The emulator's translations of the code there are dropped with it: code
// mapped there later is translated afresh. While the pages are still
// present: the emulator finds the code through the page tables, and a page
// it cannot find there leaves it in a half-raised page fault, which turns
// the guest's next real one into a double fault.
void AddressSpace::drop_executable(uint32_t base, uint32_t size) {
  if (uc_ctl_remove_cache(uc_, base, uint64_t(base) + size) != UC_ERR_OK)
    throw std::runtime_error("cannot drop translated code");
}

bool AddressSpace::add_region(uint64_t from, uint64_t to, uint32_t perms) {
  if (from == to) return true;
  if (uc_mem_map_ptr(uc_, from, to - from, perms, memory_ + from) != UC_ERR_OK) return false;
  regions_[from] = to;
  return true;
}

void AddressSpace::seal() {
  if (sealed_) return;
  auto window = regions_.lower_bound(kCodeBase);
  bool window_free = (window == regions_.end() || window->first >= kCodeEnd) &&
                     (window == regions_.begin() || std::prev(window)->second <= kCodeBase);
  if (window_free && !add_region(kCodeBase, kCodeEnd, kReadWrite | UC_PROT_EXEC))
    throw std::runtime_error("cannot map the code window");
  uint64_t from = 0;
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
  for (const auto& [base, end] : regions_) {
    gaps.push_back({from, base});
    from = end;
  }
  gaps.push_back({from, kSpace});
  for (const auto& [a, b] : gaps)
    if (!add_region(a, b, kReadWrite))
      throw std::runtime_error("cannot map the guest's address space");
  sealed_ = true;
}

const AddressSpace::Mapping* AddressSpace::find(uint32_t addr) const {
  auto next = std::upper_bound(mappings_.begin(), mappings_.end(), addr,
                               [](uint32_t a, const Mapping& m) { return a < m.base; });
  if (next == mappings_.begin() || !std::prev(next)->contains(addr)) return nullptr;
  return &*std::prev(next);
}

bool AddressSpace::is_mapped(uint32_t addr, uint32_t n, bool for_write) const {
  uint64_t cur = addr, end = uint64_t(addr) + n;
  if (end > kSpace) return false;
  while (cur < end) {
    const Mapping* m = find(uint32_t(cur));
    if (!m || !m->perms || (for_write && !(m->perms & UC_PROT_WRITE))) return false;
    cur = uint64_t(m->base) + m->size;
  }
  return true;
}

uint32_t* AddressSpace::page_table_for(uint32_t addr) {
  auto* directory = reinterpret_cast<uint32_t*>(host(kTablesBase));
  uint32_t& entry = directory[addr >> 22];
  if (!(entry & kPresent)) {
    if (tables_used_ == kTablesPages) throw std::logic_error("out of page tables");
    entry = (kTablesBase + tables_used_++ * kPage) | kPresent | kWritable | kUser;
  }
  return reinterpret_cast<uint32_t*>(host(entry & ~(kPage - 1)));
}

void AddressSpace::mark_written(uint32_t addr, uint32_t n) {
  for (uint64_t a = addr & ~(kPage - 1); a < uint64_t(addr) + n; a += kPage)
    page_table_for(uint32_t(a))[(a >> 12) & 1023] |= kDirty;
}

bool AddressSpace::clear_written(uint32_t page) {
  uint32_t& entry = page_table_for(page)[(page >> 12) & 1023];
  bool written = entry & kDirty;
  entry &= ~kDirty;
  return written;
}

// Empties the CPU's translation cache, so the next write to a page marks
// it again. The emulator's writes of cr0, cr3 and cr4 leave the cache as it
// is; a change of its memory map empties it, so a page beyond the guest's
// 4 GiB is mapped or unmapped.
void AddressSpace::flush_translations() {
  uint64_t page = kSpace;
  if (flush_page_mapped_ ? uc_mem_unmap(uc_, page, kPage)
                         : uc_mem_map(uc_, page, kPage, UC_PROT_READ))
    throw std::runtime_error("cannot flush the CPU's translations");
  flush_page_mapped_ = !flush_page_mapped_;
}

void AddressSpace::set_entries(uint32_t base, uint32_t size, uint32_t flags) {
  for (uint64_t a = base; a < uint64_t(base) + size; a += kPage)
    page_table_for(uint32_t(a))[(a >> 12) & 1023] = uint32_t(a) | flags;
}

}  // namespace vyros
