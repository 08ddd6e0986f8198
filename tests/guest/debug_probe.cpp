// Debug probe: a program for the debugger and the profiler. Its functions
// in assembly run numbers of instructions known by construction:
//   counted_loop      3002 (1000 rounds of 3, and 2)
//   escape_outer      5 (3 before its callee escapes, 2 after landing)
//   escape_inner      1
//   escape_deep       2 (resets the stack and jumps into escape_outer,
//                        past two frames, as longjmp does)
// With no argument it bumps g_counter three times through nested calls
// and exits with status 7; argv[1] "count" and "escape" run those
// functions instead (the exit status is 0).
#include <stdint.h>

#include "probe_args.h"

extern "C" {
volatile uint32_t g_counter;
uint32_t g_escape_esp;
void counted_loop();
void escape_outer();

#define PROBE extern "C" __attribute__((noinline))

PROBE void bump(volatile uint32_t* p) { *p = *p + 1; }
PROBE void work(int rounds) {
  for (int i = 0; i < rounds; ++i) bump(&g_counter);
}

asm(R"(
  .text
  .globl counted_loop
  .type counted_loop, @function
counted_loop:
  movl $1000, %ecx
1:
  addl $1, %eax
  decl %ecx
  jnz 1b
  ret
  .size counted_loop, .-counted_loop

  .globl escape_outer
  .type escape_outer, @function
escape_outer:
  pushl %ebx
  movl %esp, g_escape_esp
  call escape_inner
  ud2
.Lescape_landing:
  popl %ebx
  ret
  .size escape_outer, .-escape_outer

  .globl escape_inner
  .type escape_inner, @function
escape_inner:
  call escape_deep
  ud2
  .size escape_inner, .-escape_inner

  .globl escape_deep
  .type escape_deep, @function
escape_deep:
  movl g_escape_esp, %esp
  jmp .Lescape_landing
  .size escape_deep, .-escape_deep
)");

int main(int argc, char** argv) {
  const char* m = argc > 1 ? argv[1] : "";
  if (same(m, "count")) {
    counted_loop();
    return 0;
  }
  if (same(m, "escape")) {
    escape_outer();
    counted_loop();
    return 0;
  }
  work(3);
  return int(g_counter) + 4;
}
}
