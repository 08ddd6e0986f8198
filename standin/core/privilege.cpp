#include "privilege.h"

#include <cstring>
#include <stdexcept>

namespace vyros {
namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint16_t kKernelStackSelector = 0x08;
constexpr uint32_t kCr4TimeStampDisable = 0x4;  // rdtsc and rdtscp privileged

// A flat 4 GiB segment descriptor: page-granular, 32-bit, present,
// already marked accessed (so the CPU never writes the table).
uint64_t flat_segment(bool code, unsigned privilege) {
  uint64_t type = code ? 0xB : 0x3;  // execute/read or read/write, accessed
  uint64_t access = 0x80 | privilege << 5 | 0x10 | type;
  return 0xFFFFull | access << 40 | 0xFull << 48 | 0xCull << 52;
}

void set_selector(uc_engine* uc, int reg, uint16_t selector) {
  if (uc_reg_write(uc, reg, &selector) != UC_ERR_OK)
    throw std::runtime_error("cannot load a segment register");
}

}  // namespace

void enter_user_mode(uc_engine* uc, AddressSpace& space, uint32_t iret_at, uint32_t landing) {
  uint32_t page = space.kernel_page();
  // The selectors are the entries' offsets, with the user privilege in
  // the low bits for the user's.
  const uint64_t gdt[] = {0, flat_segment(false, 0), flat_segment(true, 3), flat_segment(false, 3)};
  std::memcpy(space.host(page), gdt, sizeof gdt);
  uc_x86_mmr gdtr = {0, page, sizeof gdt - 1, 0};
  // No interrupt is delivered through a table: the emulator hands each one
  // to the stand-in's hook. The table is empty all the same.
  uc_x86_mmr idtr = {0, page + sizeof gdt, 0, 0};
  uint32_t cr4 = 0;
  uc_reg_read(uc, UC_X86_REG_CR4, &cr4);
  cr4 |= kCr4TimeStampDisable;  // the stand-in serves rdtsc itself, before it executes
  if (uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr) != UC_ERR_OK ||
      uc_reg_write(uc, UC_X86_REG_IDTR, &idtr) != UC_ERR_OK ||
      uc_reg_write(uc, UC_X86_REG_CR4, &cr4) != UC_ERR_OK)
    throw std::runtime_error("cannot set up the descriptor tables");
  set_selector(uc, UC_X86_REG_SS, kKernelStackSelector);
  for (int reg : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS})
    set_selector(uc, reg, kUserDataSelector);

  // The iret's frame on the kernel's stack, at the top of its page: eip,
  // cs, eflags, then the user stack pointer (set before each run) and ss.
  const uint32_t frame[] = {landing, kUserCodeSelector, 0x2, 0, kUserDataSelector};
  uint32_t esp = page + kPage - sizeof frame;
  std::memcpy(space.host(esp), frame, sizeof frame);
  uc_reg_write(uc, UC_X86_REG_ESP, &esp);
  uc_err err = uc_emu_start(uc, iret_at, landing, 0, 0);
  uint32_t cs = 0, ss = 0, eip = 0;
  uc_reg_read(uc, UC_X86_REG_CS, &cs);
  uc_reg_read(uc, UC_X86_REG_SS, &ss);
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  if (err != UC_ERR_OK || cs != kUserCodeSelector || ss != kUserDataSelector || eip != landing)
    throw std::runtime_error("the CPU did not switch to the user privilege level");
}

}  // namespace vyros
