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

// Wrappers defined in the runtime headers, so that callers can inline them,
// are marked VYROS_WRAPPER. The runtime source of their area defines it
// first as `inline __attribute__((used))`, which emits each one out of line
// under its C name for callers that do not inline it.
#ifndef VYROS_WRAPPER
#define VYROS_WRAPPER inline
#endif

namespace vyros {

// Call numbers known to the program.
enum : int32_t {
  SYS_WRITE = 1, SYS_EXIT = 2, SYS_READ = 3, SYS_OPEN = 4, SYS_CLOSE = 5,
  SYS_GETKEY = 6, SYS_GUI_CREATE = 8, SYS_GUI_SET_TITLE = 9, SYS_GUI_BEGIN = 10,
  SYS_GUI_CLEAR = 11, SYS_GUI_FILL_RECT = 12, SYS_GUI_DRAW_TEXT = 13,
  SYS_GUI_PRESENT = 14, SYS_GUI_POLL_EVENT = 15, SYS_GUI_WAIT_EVENT = 16,
  SYS_GUI_ATTACH = 17, SYS_GUI_DRAW_LINE = 18, SYS_GUI_GET_CONTENT_SIZE = 19,
  SYS_GUI_SET_FONT = 20, SYS_WRITEFILE = 21, SYS_USLEEP = 22,
  SYS_GUI_SET_CONTINUOUS_REDRAW = 23, SYS_GUI_BLIT_RGB565 = 24,
  SYS_MKDIR = 49, SYS_UNLINK = 50, SYS_RMDIR = 51, SYS_GETCWD = 52,
  SYS_VYRFS_STREAM_BEGIN = 53, SYS_VYRFS_STREAM_WRITE = 54,
  SYS_VYRFS_STREAM_END = 55, SYS_CHDIR = 95, SYS_MMAP = 98, SYS_MUNMAP = 99,
  SYS_GUI_DRAW_ICON = 105, SYS_GUI_OUTLINE_RECT = 106, SYS_GUI_DRAW_CHAR = 107,
  SYS_GUI_GET_FONT_METRICS = 108, SYS_TICKS = 109, SYS_LSEEK = 110,
  SYS_GUI_WARP_MOUSE = 111, SYS_GUI_SET_CURSOR_VISIBLE = 112,
  SYS_AUDIO_PROBE = 113, SYS_AUDIO_INIT = 114, SYS_AUDIO_WRITE = 115,
  SYS_AUDIO_STOP = 116, SYS_AUDIO_STREAM_WRITE = 118,
  SYS_PIPE = 124, SYS_MKFIFO = 125, SYS_DUP = 126, SYS_DUP2 = 127,
  SYS_FD_SET_INHERIT = 128, SYS_FD_SET_STDIO = 129, SYS_FD_SET_NONBLOCK = 130,
  SYS_SPAWN = 131, SYS_WAITPID = 132, SYS_GUI_LOAD_FONT = 137,
  SYS_GUI_DRAW_TEXT_FONT = 138, SYS_GUI_DRAW_CHAR_FONT = 139, SYS_SPAWN_EX = 150,
};

inline int32_t syscall0(int32_t nr) {
  int32_t r;
  asm volatile("int $0x80" : "=a"(r) : "a"(nr) : "memory");
  return r;
}

inline int32_t syscall1(int32_t nr, uint32_t a) {
  int32_t r;
  asm volatile("int $0x80" : "=a"(r) : "a"(nr), "b"(a) : "memory");
  return r;
}

inline int32_t syscall2(int32_t nr, uint32_t a, uint32_t b) {
  int32_t r;
  asm volatile("int $0x80" : "=a"(r) : "a"(nr), "b"(a), "c"(b) : "memory");
  return r;
}

inline int32_t syscall3(int32_t nr, uint32_t a, uint32_t b, uint32_t c) {
  int32_t r;
  asm volatile("int $0x80" : "=a"(r) : "a"(nr), "b"(a), "c"(b), "d"(c) : "memory");
  return r;
}

inline int32_t syscall4(int32_t nr, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  int32_t r;
  asm volatile("int $0x80" : "=a"(r) : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d) : "memory");
  return r;
}

inline int32_t syscall5(int32_t nr, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                        uint32_t e) {
  int32_t r;
  asm volatile("int $0x80"
               : "=a"(r)
               : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
               : "memory");
  return r;
}

// ebp may be the frame pointer, so it cannot be named as an operand, and a
// stack-relative memory operand would be off by the push. eax carries the
// address of {number, sixth argument}; both are loaded after ebp is saved.
inline int32_t syscall6(int32_t nr, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                        uint32_t e, uint32_t f) {
  uint32_t nr_and_f[2] = {(uint32_t)nr, f};
  int32_t r;
  asm volatile(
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

template <class T> inline uint32_t arg(T* p) { return (uint32_t)(uintptr_t)p; }
template <class T> inline uint32_t arg(const T* p) { return (uint32_t)(uintptr_t)p; }
inline uint32_t arg(int32_t v) { return (uint32_t)v; }
inline uint32_t arg(uint32_t v) { return v; }

}  // namespace vyros
