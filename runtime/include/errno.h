// The library's error number; only the heap sets it.
#pragma once

#define ENOENT 2
#define ENOMEM 12
#define EINVAL 22
#define ENOSYS 38

extern "C" {
extern int errno;
char* strerror(int num);
}
