// Fault probe: argv[1] names the fault to commit, each in a function of
// its own so that the fault report can name it.
#include <stdint.h>
#include <unistd.h>
#include <vyros/syscall.h>

#include "probe_args.h"

extern "C" {
extern const uint32_t g_probe_constant;  // external, so it stays a symbol
const uint32_t g_probe_constant = 0x12345678;
uint8_t g_probe_data_code[4] = {0xC3, 0, 0, 0};  // ret, but in data
volatile uint32_t g_probe_sink;

#define PROBE extern "C" __attribute__((noinline))

// An address the compiler cannot see through.
static volatile uint32_t* opaque(uintptr_t a) {
  asm("" : "+r"(a));
  return reinterpret_cast<volatile uint32_t*>(a);
}

PROBE void read_unmapped() { g_probe_sink = *opaque(0x10); }
PROBE void write_unmapped() { *opaque(0x20) = 1; }
PROBE void write_rodata() { *const_cast<volatile uint32_t*>(&g_probe_constant) = 1; }
PROBE void write_text() {
  *reinterpret_cast<volatile uint8_t*>(reinterpret_cast<uintptr_t>(&write_text)) = 0x90;
}
PROBE void jump_to_data() {
  reinterpret_cast<void (*)()>(reinterpret_cast<uintptr_t>(g_probe_data_code))();
}
// The last byte of the code's last page starts an instruction whose rest
// lies on the read-only data's first page, which follows it.
PROBE void jump_straddle() {
  uintptr_t data_page = reinterpret_cast<uintptr_t>(&g_probe_constant) & ~uintptr_t(0xFFF);
  reinterpret_cast<void (*)()>(data_page - 1)();
}
PROBE void jump_unmapped() { reinterpret_cast<void (*)()>(uintptr_t(0x30))(); }
PROBE void jump_high() { reinterpret_cast<void (*)()>(uintptr_t(0xFFFFFFF0))(); }
PROBE void port_input() { asm volatile("inb $0x60, %%al" ::: "eax"); }
PROBE void fast_entry() { asm volatile("sysenter"); }
PROBE int divide(int a) { return 100 / a; }
PROBE void invalid_instruction() { asm volatile("ud2"); }
PROBE void breakpoint() { asm volatile("int3"); }
PROBE void other_interrupt() { asm volatile("int $0x21"); }
PROBE void page_fault_vector() { asm volatile("int $0x0e"); }
PROBE void halt() { asm volatile("hlt"); }
PROBE void spin() {
  for (;;) asm volatile("");
}
// Endless, but in the kernel as much as in the guest: an unserved call.
PROBE void call_spin() {
  for (;;) vyros::syscall0(200);
}
PROBE uint32_t recurse(uint32_t n) {
  volatile uint8_t frame[256];
  frame[0] = uint8_t(n);
  return n == 0xFFFFFFFF ? 0 : recurse(n + 1) + frame[0];
}
// Returns the kernel's results as the exit status.
PROBE int unknown_call() { return -vyros::syscall0(200); }
PROBE int bad_write_pointer() { return -vyros::syscall3(vyros::SYS_write, 1, 0x50, 4); }
}

extern "C" int main(int argc, char** argv) {
  if (argc < 2) return 50;
  const char* m = argv[1];
  if (same(m, "read-unmapped"))
    read_unmapped();
  else if (same(m, "write-unmapped"))
    write_unmapped();
  else if (same(m, "write-rodata"))
    write_rodata();
  else if (same(m, "write-text"))
    write_text();
  else if (same(m, "jump-data"))
    jump_to_data();
  else if (same(m, "jump-straddle"))
    jump_straddle();
  else if (same(m, "jump-unmapped"))
    jump_unmapped();
  else if (same(m, "jump-high"))
    jump_high();
  else if (same(m, "port-io"))
    port_input();
  else if (same(m, "sysenter"))
    fast_entry();
  else if (same(m, "divide"))
    return divide(argc - 2);
  else if (same(m, "ud2"))
    invalid_instruction();
  else if (same(m, "int3"))
    breakpoint();
  else if (same(m, "int21"))
    other_interrupt();
  else if (same(m, "int14"))
    page_fault_vector();
  else if (same(m, "hlt"))
    halt();
  else if (same(m, "spin"))
    spin();
  else if (same(m, "call-spin"))
    call_spin();
  else if (same(m, "stack-overflow"))
    return int(recurse(0));
  else if (same(m, "unknown-call"))
    return unknown_call();
  else if (same(m, "bad-write-pointer"))
    return bad_write_pointer();
  else
    return 51;
  return 0;  // the probes above do not come back
}
