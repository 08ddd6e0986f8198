// Functions for tests of the stand-in's call convention, processor state
// and time-stamp counter; run as a program, see probe_main's modes.
#include <stdint.h>
#include <unistd.h>
#include <vyros/syscall.h>

#include "probe_args.h"

extern "C" {
uint32_t g_probe_counter;        // zero at load, kept between calls
uint32_t g_probe_entry_regs[5];  // ebx, edx, esi, edi, eflags at main

uint32_t count_call() { return ++g_probe_counter; }

// Weights tell the positions apart: a swapped pair gives another sum.
uint32_t weighted_sum(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f;
}

uint64_t multiply_wide(uint32_t a, uint32_t b) { return uint64_t(a) * b; }

long double divide_extended(int32_t a, int32_t b) { return (long double)a / b; }

uint32_t fpu_control_word() {
  uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

uint32_t eflags_now() {
  uint32_t f;
  asm volatile("pushfl\n\tpopl %0" : "=r"(f));
  return f;
}

// Breaks the convention on purpose: returns with the direction flag set
// and a value left on the x87 stack.
uint32_t leave_dirty_state() {
  asm volatile("std\n\tfld1");
  return 0;
}

uint64_t read_tsc() {
  uint32_t lo, hi;
  asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return uint64_t(hi) << 32 | lo;
}

// The bytes 0F 31 appear inside this instruction's immediate; they are
// not an rdtsc and must run as the move they belong to.
uint32_t tsc_bytes_in_immediate() {
  uint32_t v;
  asm volatile("movl $0x00310f00, %0" : "=r"(v));
  return v;
}

uint32_t read_ticks() { return uint32_t(vyros::syscall0(vyros::SYS_ticks)); }
int32_t sleep_raw(uint32_t us) { return vyros::syscall1(vyros::SYS_usleep, us); }

uint32_t stack_misalignment_at_entry();
uint32_t loop_instructions(uint32_t n);
void clobber_ebx();
void clobber_esi_edi_ebp();
void pop_own_argument(uint32_t);
}

// (esp + 4) mod 16 at entry: 0 when the caller aligned the frame.
asm(R"(
    .text
    .globl stack_misalignment_at_entry
    .type stack_misalignment_at_entry, @function
stack_misalignment_at_entry:
    leal  4(%esp), %eax
    andl  $15, %eax
    ret
    .size stack_misalignment_at_entry, . - stack_misalignment_at_entry

    # Exactly 2 + 3n + 1 instructions for n > 0 (n = 0: 2 + 3 + 1).
    .globl loop_instructions
    .type loop_instructions, @function
loop_instructions:
    movl  4(%esp), %ecx
    xorl  %eax, %eax
1:  incl  %eax
    decl  %ecx
    jnz   1b
    ret
    .size loop_instructions, . - loop_instructions

    # Each breaks the cdecl convention in its own way; eax, ecx and edx
    # are the callee's to change.
    .globl clobber_ebx
    .type clobber_ebx, @function
clobber_ebx:
    movl  $1, %eax
    movl  $2, %ecx
    movl  $3, %edx
    movl  $4, %ebx
    ret
    .size clobber_ebx, . - clobber_ebx

    .globl clobber_esi_edi_ebp
    .type clobber_esi_edi_ebp, @function
clobber_esi_edi_ebp:
    xorl  %esi, %esi
    xorl  %edi, %edi
    xorl  %ebp, %ebp
    ret
    .size clobber_esi_edi_ebp, . - clobber_esi_edi_ebp

    .globl pop_own_argument
    .type pop_own_argument, @function
pop_own_argument:
    ret   $4
    .size pop_own_argument, . - pop_own_argument

    .globl main
    .type main, @function
main:
    movl  %ebx, g_probe_entry_regs
    movl  %edx, g_probe_entry_regs + 4
    movl  %esi, g_probe_entry_regs + 8
    movl  %edi, g_probe_entry_regs + 12
    pushfl
    popl  g_probe_entry_regs + 16
    jmp   probe_main
    .size main, . - main
)");

namespace {

void put_hex(const char* label, uint32_t v) {
  char line[32];
  int n = 0;
  while (*label) line[n++] = *label++;
  line[n++] = '=';
  for (int shift = 28; shift >= 0; shift -= 4) line[n++] = "0123456789abcdef"[(v >> shift) & 15];
  line[n++] = '\n';
  write(1, line, uint32_t(n));
}

void print_state() {
  put_hex("ebx", g_probe_entry_regs[0]);
  put_hex("edx", g_probe_entry_regs[1]);
  put_hex("esi", g_probe_entry_regs[2]);
  put_hex("edi", g_probe_entry_regs[3]);
  put_hex("df", (g_probe_entry_regs[4] >> 10) & 1);
  put_hex("fpcw", fpu_control_word());
}

// Copies a file to standard output; the status is the open error negated.
int cat(const char* path) {
  int fd = vyros::syscall3(vyros::SYS_open, vyros::arg(path), 0, 0);
  if (fd < 0) return -fd;
  static char buf[256];
  for (int n; (n = read(fd, buf, sizeof buf)) > 0;) write(1, buf, uint32_t(n));
  close(fd);
  return 0;
}

}  // namespace

// Modes: "state" prints the processor state main was entered with,
// "tsc" prints two time-stamp counter reads, "cat PATH" prints a file.
extern "C" int probe_main(int argc, char** argv) {
  if (argc < 2) return 0;
  if (same(argv[1], "state")) print_state();
  if (same(argv[1], "tsc")) {
    uint64_t a = read_tsc(), b = read_tsc();
    put_hex("tsc_hi", uint32_t(a >> 32));
    put_hex("tsc_lo", uint32_t(a));
    put_hex("tsc_next_lo", uint32_t(b));
  }
  if (same(argv[1], "cat") && argc > 2) return cat(argv[2]);
  return 0;
}
