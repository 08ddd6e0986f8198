// Process, file and time system call wrappers. Each checks its arguments,
// traps once and hands back the kernel's result; none keeps state or sets
// errno. usleep and sleep are defined in the header.
#define VYROS_WRAPPER inline __attribute__((used))
#include <unistd.h>
#include <vyros/syscall.h>

using namespace vyros;

namespace {

// The kernel takes counts as signed values: anything larger is cut down.
inline uint32_t clamp_count(size_t count) {
  // A larger request is shortened rather than refused, so a caller of read or write has to go by
  // the returned count and not assume that the whole buffer moved.
  return count > abi::kMaxCount ? abi::kMaxCount : (uint32_t)count;
}

// Any nonzero value becomes 1, so 2 and -1 reach the kernel as the same flag.
inline uint32_t as_flag(uint32_t value) { return value ? 1 : 0; }

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t count) {
  // Refused without a trap, even when count is 0.
  if (!buf) return -1;
  return syscall3(SYS_write, arg(fd), arg(buf), clamp_count(count));
}

void _exit(int status) {
  syscall1(SYS_exit, arg(status));
  // Control must not run on into the caller: exit and abort both end in this call. Should the trap
  // come back, the loop holds the program here.
  for (;;) asm volatile("hlt");
}

ssize_t read(int fd, void* buf, size_t count) {
  if (!buf) return -1;
  return syscall3(SYS_read, arg(fd), arg(buf), clamp_count(count));
}

int close(int fd) { return syscall1(SYS_close, arg(fd)); }

int getkey(void) { return syscall0(SYS_getkey); }

int writefile(const char* path, const void* buf, size_t count) {
  if (!path || !buf) return -1;
  return syscall3(SYS_writefile, arg(path), arg(buf), clamp_count(count));
}

int mkdir(const char* path) {
  if (!path) return -1;
  return syscall1(SYS_mkdir, arg(path));
}

int unlink(const char* path) {
  if (!path) return -1;
  return syscall1(SYS_unlink, arg(path));
}

int rmdir(const char* path) {
  if (!path) return -1;
  return syscall1(SYS_rmdir, arg(path));
}

// Returns the kernel's integer result, not the buffer pointer that POSIX getcwd gives, so a caller
// must not test it for null.
int getcwd(char* buf, size_t size) {
  if (!buf || size == 0) return -1;
  // The 0 only fills the third slot of syscall3; munmap, dup2 and fd_set_nonblock pad their calls
  // in the same way.
  return syscall3(SYS_getcwd, arg(buf), clamp_count(size), 0);
}

int vyrfs_stream_begin(const char* path) {
  if (!path) return -1;
  return syscall1(SYS_vyrfs_stream_begin, arg(path));
}

int vyrfs_stream_write(int handle, const void* buf, size_t count) {
  if (!buf) return -1;
  return syscall3(SYS_vyrfs_stream_write, arg(handle), arg(buf), clamp_count(count));
}

int vyrfs_stream_end(int handle) { return syscall1(SYS_vyrfs_stream_end, arg(handle)); }

int chdir(const char* path) {
  if (!path) return -1;
  return syscall1(SYS_chdir, arg(path));
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  void* const failed = (void*)-1;
  if (length == 0) return failed;
  // Failures are -4095 to -1; an address at 2 GiB or above is negative too.
  uint32_t r =
      (uint32_t)syscall6(SYS_mmap, arg(addr), length, arg(prot), arg(flags), arg(fd), arg(offset));
  return r >= (uint32_t)-4095 ? failed : (void*)(uintptr_t)r;
}

int munmap(void* addr, size_t length) { return syscall3(SYS_munmap, arg(addr), length, 0); }

off_t lseek(int fd, off_t offset, int whence) {
  return syscall3(SYS_lseek, arg(fd), arg(offset), arg(whence));
}

int pipe(int fds[2]) {
  if (!fds) return -1;
  return syscall1(SYS_pipe, arg(fds));
}

int mkfifo(const char* path) {
  if (!path) return -1;
  return syscall1(SYS_mkfifo, arg(path));
}

int dup(int fd) { return syscall1(SYS_dup, arg(fd)); }

int dup2(int fd, int target) { return syscall3(SYS_dup2, arg(fd), arg(target), 0); }

int fd_set_inherit(int flag) { return syscall1(SYS_fd_set_inherit, as_flag(arg(flag))); }

int fd_set_stdio(int in, int out, int err) {
  return syscall3(SYS_fd_set_stdio, arg(in), arg(out), arg(err));
}

int fd_set_nonblock(int fd, int flag) {
  return syscall3(SYS_fd_set_nonblock, arg(fd), as_flag(arg(flag)), 0);
}

int spawn(const char* path, char* const* argv, int argc) {
  // Only path and argc are checked; argv goes to the kernel as given, null included.
  if (!path || argc < 0) return -1;
  return syscall3(SYS_spawn, arg(path), arg(argv), arg(argc));
}

pid_t waitpid(pid_t pid, int* status, int options) {
  return syscall3(SYS_waitpid, arg(pid), arg(status), arg(options));
}

int spawn_ex(const char* path, char* const* argv, int argc, uint32_t param_a, uint32_t param_b,
             uint32_t param_c, uint32_t flag) {
  if (!path || argc < 0) return -1;
  spawn_ex_args record = {arg(path), arg(argv), argc, param_a, param_b, param_c, as_flag(flag)};
  return syscall1(SYS_spawn_ex, arg(&record));
}

// Whether the path opens; the mode asked about is not examined.
int access(const char* path, int mode) {
  (void)mode;
  if (!path) return -1;
  int32_t fd = syscall3(SYS_open, arg(path), 0, 0);
  if (fd < 0) return -1;
  // The descriptor served only as proof; left open, each successful check would use one up.
  syscall1(SYS_close, arg(fd));
  return 0;
}

}  // extern "C"
