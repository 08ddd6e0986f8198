// Opening files.
#pragma once
#include <vyros/abi.h>

#include "sys_types.h"

#define O_RDONLY VYROS_O_RDONLY
#define O_WRONLY VYROS_O_WRONLY
#define O_RDWR VYROS_O_RDWR
#define O_CREAT VYROS_O_CREAT
#define O_TRUNC VYROS_O_TRUNC

#ifdef __cplusplus
extern "C" {
#endif
int open(const char* path, int flags, ...);
int creat(const char* path, uint32_t mode);
#ifdef __cplusplus
}  // extern "C"
#endif
