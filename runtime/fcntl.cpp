// Opening files: system call 4.
#include <fcntl.h>
#include <vyros/syscall.h>

using namespace vyros;

extern "C" {

// The mode argument is never read. With O_CREAT the flags word itself goes
// in the third slot, where the kernel looks for a mode.
int open(const char* path, int flags, ...) {
  if (!path) return -1;
  uint32_t third = (flags & O_CREAT) ? arg(flags) : 0;
  return syscall3(SYS_open, arg(path), arg(flags), third);
}

int creat(const char* path, uint32_t mode) {
  (void)mode;
  if (!path) return -1;
  return syscall3(SYS_open, arg(path), O_CREAT | O_TRUNC | O_WRONLY, 0);
}

}  // extern "C"
