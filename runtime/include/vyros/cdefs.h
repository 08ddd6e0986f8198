// What lets the runtime headers be read by C11 and C++ alike.
#pragma once

// A function that does not return.
#ifdef __cplusplus
#define VYROS_NORETURN [[noreturn]]
#else
#define VYROS_NORETURN _Noreturn
#endif

// The header-defined helpers and wrappers: in C++ one inline definition for
// the whole program; in C each file's own, since a C inline function of
// external linkage may not call one of internal linkage.
#ifdef __cplusplus
#define VYROS_INLINE inline
#else
#define VYROS_INLINE static inline
#endif

// A pointer or integer as a 32-bit call argument.
#define VYROS_ARG(value) ((uint32_t)(uintptr_t)(value))
