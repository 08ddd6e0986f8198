// Unbuffered streams, formatted output and formatted input.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define EOF (-1)

// The stream record: eleven 32-bit fields.
typedef struct FILE FILE;
struct FILE {
  int32_t kind;        // FILE_KIND_*
  int32_t fd;          // descriptor stream: its descriptor
  char* path;          // deferred file: heap copy of the path
  char* data;          // memory stream and deferred file: bytes written
  uint32_t len;        // bytes in data; data[len] is always 0
  uint32_t cap;        // bytes allocated for data
  char** out_buf;      // memory stream: caller's buffer pointer
  uint32_t* out_size;  // memory stream: caller's size
  int32_t error;       // never set by the library
  int32_t pos;         // descriptor stream: position as far as we know it
  int32_t eof;         // 0 or 1
};

enum { FILE_KIND_FD = 1, FILE_KIND_MEMORY = 2, FILE_KIND_DEFERRED = 3 };

#ifdef __cplusplus
extern "C" {
#endif
extern FILE g_stdin, g_stdout, g_stderr;
extern FILE* stdin;
extern FILE* stdout;
extern FILE* stderr;

int file_write_bytes(FILE* f, const void* bytes, uint32_t n);

FILE* fopen(const char* path, const char* mode);
int fclose(FILE* f);
size_t fread(void* buf, size_t size, size_t count, FILE* f);
size_t fwrite(const void* buf, size_t size, size_t count, FILE* f);
int fputc(int c, FILE* f);
int fgetc(FILE* f);
int fputs(const char* s, FILE* f);
int puts(const char* s);
int putchar(int c);
int getchar(void);
int fflush(FILE* f);
void setbuf(FILE* f, char* buf);
int fseek(FILE* f, int32_t offset, int whence);
int32_t ftell(FILE* f);
void rewind(FILE* f);
int feof(FILE* f);
int ferror(FILE* f);
FILE* open_memstream(char** buf, size_t* size);

int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap);
int snprintf(char* buf, size_t size, const char* fmt, ...);
int vsprintf(char* buf, const char* fmt, va_list ap);
int sprintf(char* buf, const char* fmt, ...);
uint32_t snbuf_render_unsigned(char* digits, uint32_t value, uint32_t base, int upper);
int vfprintf(FILE* f, const char* fmt, va_list ap);
int fprintf(FILE* f, const char* fmt, ...);
int printf(const char* fmt, ...);

int vsscanf(const char* input, const char* fmt, va_list ap);
int sscanf(const char* input, const char* fmt, ...);
int fscanf(FILE* f, const char* fmt, ...);
#ifdef __cplusplus
}  // extern "C"
#endif
