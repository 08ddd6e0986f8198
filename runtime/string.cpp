// String and memory functions. Most string functions take a null pointer,
// and some any address in the first page, as "no string" and give a
// defined result instead of faulting. Byte comparisons are unsigned.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uintptr_t kFirstPageEnd = 4096;

inline bool in_first_page(const void* p) { return (uintptr_t)p < kFirstPageEnd; }

inline unsigned char low_byte(int c) { return (unsigned char)c; }

constexpr size_t kWordBytes = 4;

// Forward copy in words, then the last bytes. Words give the byte copy's
// result unless the destination lies 1 to 3 bytes above the source.
inline void copy_forward(void* dst, const void* src, size_t n) {
  size_t words = n / kWordBytes, rest = n % kWordBytes;
  asm volatile("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
               : "+D"(dst), "+S"(src), "+c"(words)
               : "r"(rest)
               : "memory");
}

inline void copy_bytes_forward(void* dst, const void* src, size_t n) {
  asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
}

// Copy from the last byte down: the odd bytes at the top first, then the
// words, with the direction flag set only for the two string instructions.
inline void copy_backward(void* dst, const void* src, size_t n) {
  size_t words = n / kWordBytes, rest = n % kWordBytes;
  unsigned char* d = (unsigned char*)dst + n - 1;
  const unsigned char* s = (const unsigned char*)src + n - 1;
  asm volatile(
      "std\n\t"
      "rep movsb\n\t"
      "subl $3, %%edi\n\t"
      "subl $3, %%esi\n\t"
      "movl %3, %%ecx\n\t"
      "rep movsl\n\t"
      "cld"
      : "+D"(d), "+S"(s), "+c"(rest)
      : "r"(words)
      : "memory");
}

inline int byte_diff(unsigned char a, unsigned char b) { return (int)a - (int)b; }

// Only the ASCII capitals fold; every other byte stays as it is.
inline unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}

// Compares at most n bytes of two valid strings, a terminator counting as 0.
int compare_bytes(const char* a, const char* b, size_t n, bool ignore_case) {
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  for (size_t i = 0; i < n; ++i) {
    unsigned char cx = ignore_case ? fold(x[i]) : x[i];
    unsigned char cy = ignore_case ? fold(y[i]) : y[i];
    if (cx != cy) return byte_diff(cx, cy);
    if (cx == 0) return 0;
  }
  return 0;
}

// Length of s, reading no more than max bytes.
size_t bounded_length(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// A new heap block holding the first n bytes of s and a terminator.
char* copy_to_new_block(const char* s, size_t n) {
  char* block = (char*)malloc(n + 1);
  if (!block) return nullptr;
  memcpy(block, s, n);
  block[n] = 0;
  return block;
}

bool is_delimiter(char c, const char* delim) {
  for (const char* d = delim; *d; ++d)
    if (*d == c) return true;
  return false;
}

}  // namespace

// Where the next strtok call without a string goes on; null when done.
static char* s_next = nullptr;

extern "C" {

size_t strlen(const char* s) {
  if (in_first_page(s)) return 0;
  return bounded_length(s, SIZE_MAX);
}

size_t strnlen(const char* s, size_t max) {
  if (in_first_page(s)) return 0;
  return bounded_length(s, max);
}

int strcmp(const char* a, const char* b) {
  if (a == b) return 0;
  if (in_first_page(a)) return -1;
  if (in_first_page(b)) return 1;
  return compare_bytes(a, b, SIZE_MAX, false);
}

int strncmp(const char* a, const char* b, size_t n) {
  if (n == 0 || a == b) return 0;
  if (in_first_page(a)) return -1;
  if (in_first_page(b)) return 1;
  return compare_bytes(a, b, n, false);
}

char* strcpy(char* dst, const char* src) {
  if (!dst) return nullptr;
  if (!src) {
    dst[0] = 0;
    return dst;
  }
  size_t i = 0;
  do {
    dst[i] = src[i];
  } while (src[i++]);
  return dst;
}

char* strncpy(char* dst, const char* src, size_t n) {
  if (!dst || n == 0) return dst;
  size_t i = 0;
  if (src)
    for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char* strcat(char* dst, const char* src) {
  if (!dst) return nullptr;
  if (src) strcpy(dst + bounded_length(dst, SIZE_MAX), src);
  return dst;
}

char* strncat(char* dst, const char* src, size_t n) {
  if (!dst) return nullptr;
  if (!src || n == 0) return dst;
  char* end = dst + bounded_length(dst, SIZE_MAX);
  size_t i = 0;
  for (; i < n && src[i]; ++i) end[i] = src[i];
  end[i] = 0;
  return dst;
}

char* strchr(const char* s, int c) {
  if (!s) return nullptr;
  const char want = (char)low_byte(c);
  for (;; ++s) {
    if (*s == want) return const_cast<char*>(s);
    if (!*s) return nullptr;
  }
}

char* strrchr(const char* s, int c) {
  if (!s) return nullptr;
  const char want = (char)low_byte(c);
  const char* found = nullptr;
  for (;; ++s) {
    if (*s == want) found = s;
    if (!*s) return const_cast<char*>(found);
  }
}

char* strstr(const char* haystack, const char* needle) {
  if (!haystack || !needle) return nullptr;
  if (!*needle) return const_cast<char*>(haystack);
  for (const char* start = haystack; *start; ++start) {
    size_t i = 0;
    while (needle[i] && start[i] == needle[i]) ++i;
    if (!needle[i]) return const_cast<char*>(start);
  }
  return nullptr;
}

// The bulk goes in whole words with `rep movsl`, the rest byte by byte;
// each string instruction moves its elements strictly in order, so the
// result is that of a one-byte-at-a-time copy. The one case where words
// would differ: a destination 1 to 3 bytes above its source inside it,
// where a forward byte copy repeats the first bytes as a pattern.
void* memcpy(void* dst, const void* src, size_t n) {
  uintptr_t gap = (uintptr_t)dst - (uintptr_t)src;
  if (gap - 1 < kWordBytes - 1 && gap < n)
    copy_bytes_forward(dst, src, n);
  else
    copy_forward(dst, src, n);
  return dst;
}

// Copies forward when the destination lies below the source, else from the
// last byte down, so overlapping regions are never read after being written.
void* memmove(void* dst, const void* src, size_t n) {
  if (dst == src || n == 0) return dst;
  if (dst < src)
    copy_forward(dst, src, n);
  else
    copy_backward(dst, src, n);
  return dst;
}

void* memset(void* dst, int c, size_t n) {
  uint32_t word = low_byte(c) * 0x01010101u;
  void* d = dst;
  size_t words = n / kWordBytes, rest = n % kWordBytes;
  asm volatile("rep stosl" : "+D"(d), "+c"(words) : "a"(word) : "memory");
  asm volatile("rep stosb" : "+D"(d), "+c"(rest) : "a"(word) : "memory");
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return byte_diff(x[i], y[i]);
  return 0;
}

char* strdup(const char* s) {
  if (!s) return nullptr;
  if (in_first_page(s)) return copy_to_new_block("", 0);
  return copy_to_new_block(s, bounded_length(s, SIZE_MAX));
}

char* strndup(const char* s, size_t n) {
  if (!s) return nullptr;
  if (in_first_page(s) || n == 0) return copy_to_new_block("", 0);
  return copy_to_new_block(s, bounded_length(s, n));
}

int strcasecmp(const char* a, const char* b) {
  if (!a && !b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  return compare_bytes(a, b, SIZE_MAX, true);
}

int strncasecmp(const char* a, const char* b, size_t n) {
  if (n == 0 || a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  return compare_bytes(a, b, n, true);
}

char* strtok(char* s, const char* delim) {
  char* p = s ? s : s_next;
  s_next = p;
  if (!p) return nullptr;
  const bool has_delimiters = delim && *delim;
  if (has_delimiters)
    while (*p && is_delimiter(*p, delim)) ++p;
  if (!*p) {
    s_next = nullptr;
    return nullptr;
  }
  char* token = p;
  if (!has_delimiters) {
    s_next = nullptr;
    return token;
  }
  while (*p && !is_delimiter(*p, delim)) ++p;
  if (*p) {
    *p = 0;
    s_next = p + 1;
  } else {
    s_next = nullptr;
  }
  return token;
}

}  // extern "C"
