// Start-up probe: what it does depends on argv[1].
//   ret N     main returns N
//   exit N    exit(N)
//   abort     abort()
//   atexit    registers a handler (and a null one), then exit(7); the
//             handler would end the process with 99 and print a line
//   align     returns the misalignment of the stack at main's entry
//   args      prints each argument on a line; returns argc, or 100 when
//             argv[argc] is not a null pointer
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "probe_args.h"

extern "C" {
uint32_t g_probe_entry_esp;
int probe_main(int argc, char** argv);
}

// main notes the stack pointer as it was at the call, then continues in
// probe_main with the same stack.
asm(R"(
    .text
    .globl main
    .type main, @function
main:
    movl  %esp, g_probe_entry_esp
    jmp   probe_main
    .size main, . - main
)");

namespace {

int number(const char* s) {
  int sign = 1, v = 0;
  if (*s == '-') sign = -1, ++s;
  while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  return sign * v;
}

uint32_t length(const char* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

void handler() {
  write(1, "handler ran\n", 12);
  _exit(99);
}

int print_args(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    write(1, argv[i], length(argv[i]));
    write(1, "\n", 1);
  }
  return argv[argc] == nullptr ? argc : 100;
}

}  // namespace

extern "C" int probe_main(int argc, char** argv) {
  if (argc < 2) return 50;
  const char* mode = argv[1];
  const char* value = argc > 2 ? argv[2] : "0";
  if (same(mode, "ret")) return number(value);
  if (same(mode, "exit")) exit(number(value));
  if (same(mode, "abort")) abort();
  if (same(mode, "atexit")) {
    if (atexit(handler) != 0 || atexit(nullptr) != 0) return 60;
    exit(7);
  }
  // The caller's call pushed the return address: esp + 4 is the boundary.
  if (same(mode, "align")) return int((g_probe_entry_esp + 4) & 15);
  if (same(mode, "args")) return print_args(argc, argv);
  return 51;
}
