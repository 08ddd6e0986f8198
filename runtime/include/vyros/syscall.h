// The vyros system call trap.
//
//   int 0x80     eax = call number
//                ebx, ecx, edx, esi, edi = arguments 1 to 5
//                ebp = argument 6 (saved and restored around the trap)
//                eax = result, negative on failure
//
// Each helper sets exactly the slots it is given; the others keep whatever
// the registers hold, and the call does not read them.
#pragma once
#include <stdint.h>
#include <vyros/abi.h>
#include <vyros/cdefs.h>

// Wrappers defined in the runtime headers, so that callers can inline them,
// are marked VYROS_WRAPPER. The runtime source of their area defines it
// first as `inline __attribute__((used))`, which emits each one out of line
// under its C name for callers that do not inline it.
#ifndef VYROS_WRAPPER
#define VYROS_WRAPPER VYROS_INLINE
#endif

// The helpers are vyros_syscallN and the call numbers SYS_<name>, in C and
// C++ alike; C++ has them in namespace vyros as well (vyros::syscall3,
// vyros::SYS_write), where the runtime and the player use them.
// VYROS_SYSCALL(N) and VYROS_SYS(name) name the latter in C++ and the
// former in C, for the wrappers the headers define.
#ifdef __cplusplus
#define VYROS_SYSCALL(n) vyros::syscall##n
#define VYROS_SYS(name) vyros::SYS_##name
namespace vyros {
#define VYROS_SYSCALL_DEFINE(n) inline int32_t syscall##n
enum : int32_t {
#else
#define VYROS_SYSCALL(n) vyros_syscall##n
#define VYROS_SYS(name) SYS_##name
#define VYROS_SYSCALL_DEFINE(n) static inline int32_t vyros_syscall##n
enum {
#endif
#define VYROS_SYS_NUMBER(number, name) SYS_##name = (number),
  VYROS_SYSCALLS(VYROS_SYS_NUMBER)
#undef VYROS_SYS_NUMBER
};

VYROS_SYSCALL_DEFINE(0)(int32_t nr) {
  int32_t r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(nr) : "memory");
  return r;
}

VYROS_SYSCALL_DEFINE(1)(int32_t nr, uint32_t a) {
  int32_t r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(nr), "b"(a) : "memory");
  return r;
}

VYROS_SYSCALL_DEFINE(2)(int32_t nr, uint32_t a, uint32_t b) {
  int32_t r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(nr), "b"(a), "c"(b) : "memory");
  return r;
}

VYROS_SYSCALL_DEFINE(3)(int32_t nr, uint32_t a, uint32_t b, uint32_t c) {
  int32_t r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(nr), "b"(a), "c"(b), "d"(c) : "memory");
  return r;
}

VYROS_SYSCALL_DEFINE(4)(int32_t nr, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  int32_t r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d) : "memory");
  return r;
}

VYROS_SYSCALL_DEFINE(5)(int32_t nr, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  int32_t r;
  __asm__ volatile("int $0x80"
                   : "=a"(r)
                   : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
                   : "memory");
  return r;
}

// ebp may be the frame pointer, so it cannot be named as an operand, and a
// stack-relative memory operand would be off by the push. eax carries the
// address of {number, sixth argument}; both are loaded after ebp is saved.
VYROS_SYSCALL_DEFINE(6)
(int32_t nr, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
  uint32_t nr_and_f[2] = {(uint32_t)nr, f};
  int32_t r;
  __asm__ volatile(
      "pushl %%ebp\n\t"
      "movl  4(%%eax), %%ebp\n\t"
      "movl  (%%eax), %%eax\n\t"
      "int   $0x80\n\t"
      "popl  %%ebp"
      : "=a"(r)
      : "a"(nr_and_f), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
      : "memory");
  return r;
}

#undef VYROS_SYSCALL_DEFINE

#ifdef __cplusplus
template <class T> inline uint32_t arg(T* p) { return (uint32_t)(uintptr_t)p; }
template <class T> inline uint32_t arg(const T* p) { return (uint32_t)(uintptr_t)p; }
inline uint32_t arg(int32_t v) { return (uint32_t)v; }
inline uint32_t arg(uint32_t v) { return v; }

}  // namespace vyros
#endif

#ifdef __cplusplus
// The C names in C++.
#define VYROS_SYS_USING(number, name) using vyros::SYS_##name;
VYROS_SYSCALLS(VYROS_SYS_USING)
#undef VYROS_SYS_USING

inline int32_t vyros_syscall0(int32_t nr) { return vyros::syscall0(nr); }
inline int32_t vyros_syscall1(int32_t nr, uint32_t a) { return vyros::syscall1(nr, a); }
inline int32_t vyros_syscall2(int32_t nr, uint32_t a, uint32_t b) {
  return vyros::syscall2(nr, a, b);
}
inline int32_t vyros_syscall3(int32_t nr, uint32_t a, uint32_t b, uint32_t c) {
  return vyros::syscall3(nr, a, b, c);
}
inline int32_t vyros_syscall4(int32_t nr, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return vyros::syscall4(nr, a, b, c, d);
}
inline int32_t vyros_syscall5(int32_t nr, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                              uint32_t e) {
  return vyros::syscall5(nr, a, b, c, d, e);
}
inline int32_t vyros_syscall6(int32_t nr, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                              uint32_t e, uint32_t f) {
  return vyros::syscall6(nr, a, b, c, d, e, f);
}
#endif
