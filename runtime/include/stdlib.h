// Heap, termination, number conversion and miscellany.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <vyros/cdefs.h>

#define RAND_MAX 32767

#ifdef __cplusplus
extern "C" {
#endif
extern uint8_t g_heap[];
extern uint32_t g_heap_used;
extern uint32_t g_rand_state;
extern int32_t g_rand_seeded;

void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void* realloc(void* ptr, size_t size);
void free(void* ptr);

VYROS_NORETURN void exit(int status);
VYROS_NORETURN void abort(void);
int atexit(void (*fn)(void));

int atoi(const char* s);
long atol(const char* s);
unsigned long strtoul(const char* s, char** end, int base);
long strtol(const char* s, char** end, int base);
long double strtold(const char* s, char** end);
double strtod(const char* s, char** end);
int abs(int v);
long labs(long v);
int rand(void);
void srand(unsigned seed);
char* getenv(const char* name);
#ifdef __cplusplus
}  // extern "C"
#endif
