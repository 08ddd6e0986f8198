// The library's error number; only the heap sets it.
#pragma once
#include <vyros/abi.h>

#define ENOENT VYROS_ENOENT
#define ENOMEM VYROS_ENOMEM
#define EINVAL VYROS_EINVAL
#define ENOSYS VYROS_ENOSYS

#ifdef __cplusplus
extern "C" {
#endif
extern int errno;
char* strerror(int num);
#ifdef __cplusplus
}  // extern "C"
#endif
