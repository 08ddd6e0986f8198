// Process, file and time system call wrappers.
#pragma once
#include <vyros/cdefs.h>
#include <vyros/syscall.h>
#include "sys_types.h"

#define SEEK_SET VYROS_SEEK_SET
#define SEEK_CUR VYROS_SEEK_CUR
#define SEEK_END VYROS_SEEK_END

#ifdef __cplusplus
extern "C" {
#endif
ssize_t write(int fd, const void* buf, size_t count);
VYROS_NORETURN void _exit(int status);
ssize_t read(int fd, void* buf, size_t count);
int close(int fd);
int getkey(void);
int writefile(const char* path, const void* buf, size_t count);
int mkdir(const char* path);
int unlink(const char* path);
int rmdir(const char* path);
int getcwd(char* buf, size_t size);
int vyrfs_stream_begin(const char* path);
int vyrfs_stream_write(int handle, const void* buf, size_t count);
int vyrfs_stream_end(int handle);
int chdir(const char* path);
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int munmap(void* addr, size_t length);
off_t lseek(int fd, off_t offset, int whence);
int pipe(int fds[2]);
int mkfifo(const char* path);
int dup(int fd);
int dup2(int fd, int target);
int fd_set_inherit(int flag);
int fd_set_stdio(int in, int out, int err);
int fd_set_nonblock(int fd, int flag);
int spawn(const char* path, char* const* argv, int argc);
pid_t waitpid(pid_t pid, int* status, int options);
int spawn_ex(const char* path, char* const* argv, int argc, uint32_t param_a, uint32_t param_b,
             uint32_t param_c, uint32_t flag);
int access(const char* path, int mode);
#ifdef __cplusplus
}  // extern "C"
#endif

// The sleeps end every pass of a program's main loop; unistd.cpp emits
// them out of line as well.
#ifdef __cplusplus
extern "C" {
#endif

VYROS_WRAPPER int usleep(useconds_t usec) {
  VYROS_SYSCALL(1)(VYROS_SYS(usleep), VYROS_ARG(usec));
  return 0;
}

// Beyond 4294 seconds the product no longer fits; its low 32 bits are passed.
VYROS_WRAPPER unsigned sleep(unsigned seconds) {
  VYROS_SYSCALL(1)(VYROS_SYS(usleep), seconds * 1000000u);
  return 0;
}

#ifdef __cplusplus
}  // extern "C"
#endif
