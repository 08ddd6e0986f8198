// Opening files.
#pragma once
#include "sys_types.h"

#define O_RDONLY 0x000
#define O_WRONLY 0x001
#define O_RDWR   0x002
#define O_CREAT  0x040
#define O_TRUNC  0x200

extern "C" {
int open(const char* path, int flags, ...);
int creat(const char* path, uint32_t mode);
}
