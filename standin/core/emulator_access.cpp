// The CPU emulator the guest runs on: starting it, its registers, and the
// guest's memory as the services see it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel_impl.h"

namespace vyros {

std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

Kernel::Impl::Impl(Kernel& k, KernelConfig c)
    : kernel(k),
      config(std::move(c)),
      clock(config.real_time),
      trace(config.trace_log ? config.trace_log
                             : std::make_shared<TraceLog>(config.trace_file, config.trace_kept,
                                                          config.max_output_bytes)) {
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK)
    throw std::runtime_error("cannot start the CPU emulator");
  space = std::make_unique<AddressSpace>(uc);
  next_fixed_tsc = config.fixed_tsc.value_or(0);
}

Kernel::Impl::~Impl() {
  if (first_state) uc_context_free(first_state);
  if (uc) uc_close(uc);  // before the memory it runs on goes
}

// ---- registers ---------------------------------------------------------

// An empty x87 stack with the control word of a fresh process.
void Kernel::Impl::reset_x87() {
  set_reg16(UC_X86_REG_FPCW, 0x037F);
  set_reg16(UC_X86_REG_FPSW, 0);
  set_reg16(UC_X86_REG_FPTAG, 0xFFFF);
}

std::optional<std::array<uint8_t, 10>> Kernel::Impl::read_st0() const {
  uint16_t sw = 0, tag = 0;
  uc_reg_read(uc, UC_X86_REG_FPSW, &sw);
  uc_reg_read(uc, UC_X86_REG_FPTAG, &tag);
  unsigned top = (sw >> 11) & 7;
  if (((tag >> (2 * top)) & 3) == 3) return std::nullopt;
  uint8_t raw[16] = {};
  uc_reg_read(uc, UC_X86_REG_FP0 + int(top), raw);
  std::array<uint8_t, 10> out;
  std::memcpy(out.data(), raw, 10);
  return out;
}

// ---- memory ------------------------------------------------------------

void Kernel::Impl::map(uint32_t base, uint32_t size, uint32_t perms) {
  if (!space->map(base, size, perms))
    throw LoadError("cannot map " + hex8(base) + ".." + hex8(base + size - 1));
}

uint32_t Kernel::Impl::alloc_scratch(uint32_t n) {
  uint64_t size = std::max<uint64_t>(page_up(n), kPage);
  uint64_t base = uint64_t(scratch_next) + kPage;  // unmapped guard page before
  if (base + size > kScratchEnd) throw std::runtime_error("scratch memory exhausted");
  map(uint32_t(base), uint32_t(size), UC_PROT_READ | UC_PROT_WRITE);
  scratch_next = uint32_t(base + size);  // the next guard page follows directly
  return uint32_t(base + size - n);
}

bool Kernel::Impl::is_mapped(uint32_t addr, uint32_t n, bool for_write) const {
  return space->is_mapped(addr, n, for_write);
}

// Unchecked copies for mapped ranges; the loader also writes read-only
// pages with them. An empty copy may come with a null pointer (the data
// of an empty vector), which memcpy must not be given.
void Kernel::Impl::copy_out(uint32_t addr, void* data, uint32_t n) const {
  if (n) std::memcpy(data, space->host(addr), n);
}

void Kernel::Impl::copy_in(uint32_t addr, const void* data, uint32_t n) {
  if (n == 0) return;
  std::memcpy(space->host(addr), data, n);
  space->mark_written(addr, n);
}

std::vector<uint8_t> Kernel::Impl::read(uint32_t addr, uint32_t n) const {
  if (!is_mapped(addr, n, false))
    throw GuestFault("read of unmapped guest memory at " + hex8(addr), addr);
  std::vector<uint8_t> out(n);
  copy_out(addr, out.data(), n);
  return out;
}

void Kernel::Impl::write(uint32_t addr, const void* data, uint32_t n) {
  if (!is_mapped(addr, n, true))
    throw GuestFault("write to unmapped or read-only guest memory at " + hex8(addr), addr);
  copy_in(addr, data, n);
}

std::string Kernel::Impl::read_cstr(uint32_t addr, uint32_t max) const {
  std::string s;
  uint64_t cur = addr;
  for (;;) {
    const AddressSpace::Mapping* m = cur < 0x100000000ull ? space->find(uint32_t(cur)) : nullptr;
    if (!m)
      throw GuestFault("string runs into unmapped guest memory at " + hex8(uint32_t(cur)),
                       uint32_t(cur));
    uint64_t end = uint64_t(m->base) + m->size;
    for (const uint8_t* p = space->host(uint32_t(cur)); cur < end; ++cur, ++p) {
      if (!*p) return s;
      if (s.size() >= max)
        throw GuestFault("guest string longer than allowed at " + hex8(addr), addr);
      s.push_back(char(*p));
    }
  }
}

}  // namespace vyros
