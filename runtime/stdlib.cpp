// Heap, termination, number conversion and miscellany.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Heap: a bump pointer over one static arena. Nothing is ever given back.

namespace {

constexpr uint32_t kHeapSize = 0x100000;
constexpr uint32_t kSizeWordBytes = 4;

// Arena bytes a block of `size` caller bytes takes: the size word plus the
// bytes, rounded up to 8. Worked in 64 bits so no size can wrap.
inline uint64_t block_bytes(uint32_t size) {
  return ((uint64_t)size + kSizeWordBytes + 7) & ~(uint64_t)7;
}

inline uint32_t* size_word_of(void* ptr) { return (uint32_t*)((uint8_t*)ptr - kSizeWordBytes); }

void* fail_allocation() {
  errno = ENOMEM;
  return nullptr;
}

// Takes a block for `size` bytes (0 counts as 1); null and errno on failure.
void* take_block(uint32_t size) {
  if (size == 0) size = 1;
  uint64_t need = block_bytes(size);
  if (need > (uint64_t)(kHeapSize - g_heap_used)) return fail_allocation();
  uint8_t* block = g_heap + g_heap_used;
  *(uint32_t*)block = size;
  g_heap_used += (uint32_t)need;
  return block + kSizeWordBytes;
}

}  // namespace

extern "C" {

alignas(8) uint8_t g_heap[kHeapSize];
uint32_t g_heap_used = 0;

void* malloc(size_t size) { return take_block(size); }

void* calloc(size_t count, size_t size) {
  if (count == 0 || size == 0) return take_block(1);
  uint64_t product = (uint64_t)count * size;
  if (product > 0xFFFFFFFFull) return fail_allocation();
  void* block = take_block((uint32_t)product);
  if (block) memset(block, 0, (uint32_t)product);
  return block;
}

void* realloc(void* ptr, size_t size) {
  if (!ptr) return take_block(size);
  if (size == 0) size = 1;
  void* block = take_block(size);
  if (!block) return nullptr;
  uint32_t old_size = *size_word_of(ptr);
  memcpy(block, ptr, old_size < size ? old_size : size);
  return block;
}

void free(void*) {}

// ---------------------------------------------------------------------------
// Termination: nothing is registered, flushed or closed on the way out.

void exit(int status) { _exit(status); }

void abort(void) { _exit(1); }

int atexit(void (*)(void)) { return 0; }

}  // extern "C"

// ---------------------------------------------------------------------------
// Integer conversion.

namespace {

inline bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// Value of a hexadecimal digit of either case, or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool is_hex_prefix(const char* p) { return p[0] == '0' && (p[1] == 'x' || p[1] == 'X'); }

// Shared by atoi and atol: tab, line feed and space only; a sign counts only
// when a digit follows it directly.
int32_t decimal_to_int(const char* s) {
  if (!s) return 0;
  while (*s == '\t' || *s == '\n' || *s == ' ') ++s;
  bool negative = false;
  if ((*s == '+' || *s == '-') && is_decimal_digit(s[1])) {
    negative = *s == '-';
    ++s;
  }
  uint32_t value = 0;
  while (is_decimal_digit(*s)) value = value * 10 + (uint32_t)(*s++ - '0');
  return (int32_t)(negative ? 0u - value : value);
}

// Shared by strtoul and strtol: no sign, wrapping, no errno.
uint32_t text_to_uint(const char* s, char** end, int base) {
  if (!s) {
    if (end) *end = nullptr;
    return 0;
  }
  while (*s == '\t' || *s == '\n' || *s == '\r' || *s == ' ') ++s;
  if (base == 0) {
    if (is_hex_prefix(s)) {
      s += 2;
      base = 16;
    } else if (*s == '0') {
      s += 1;
      base = 8;
    } else {
      base = 10;
    }
  } else if (base == 16 && is_hex_prefix(s)) {
    s += 2;
  }
  uint32_t value = 0;
  for (;;) {
    int digit = hex_digit_value(*s);
    if (digit < 0 || digit >= base) break;
    value = value * (uint32_t)base + (uint32_t)digit;
    ++s;
  }
  if (end) *end = const_cast<char*>(s);
  return value;
}

}  // namespace

extern "C" {

int atoi(const char* s) { return decimal_to_int(s); }

long atol(const char* s) { return decimal_to_int(s); }

unsigned long strtoul(const char* s, char** end, int base) { return text_to_uint(s, end, base); }

long strtol(const char* s, char** end, int base) { return (int32_t)text_to_uint(s, end, base); }

}  // extern "C"

// ---------------------------------------------------------------------------
// Floating conversion in the x87 extended type, one rounded operation per
// step. The factors are single-precision constants, all exact.

namespace {

typedef long double extended;

constexpr uint32_t kExponentCap = 4096;
constexpr uint32_t kMaxScaleSteps = 1024;

const extended kTen = (extended)10.0f;
const extended kSixteen = (extended)16.0f;
const extended kSixteenth = (extended)0.0625f;
const extended kHalf = (extended)0.5f;
const extended kTwo = (extended)2.0f;

inline uint32_t scale_steps(uint32_t count) {
  return count < kMaxScaleSteps ? count : kMaxScaleSteps;
}

// Reads "[+-]digits" after an exponent letter. Leaves *p unmoved and gives
// false when no digit follows the optional sign.
bool read_exponent(const char** p, bool* negative, uint32_t* magnitude) {
  const char* q = *p + 1;
  *negative = false;
  if (*q == '+' || *q == '-') *negative = *q++ == '-';
  if (!is_decimal_digit(*q)) return false;
  uint32_t m = 0;
  while (is_decimal_digit(*q)) {
    m = m * 10 + (uint32_t)(*q++ - '0');
    if (m > kExponentCap) m = kExponentCap;
  }
  *magnitude = m;
  *p = q;
  return true;
}

// value = value * base + digit: a multiplication, then an addition.
inline extended accumulate(extended value, extended base, int digit) {
  extended scaled = value * base;
  return scaled + (extended)digit;
}

// Applies `steps` (already capped) of one factor, dividing when `divide`.
extended scale(extended value, extended factor, uint32_t steps, bool divide) {
  for (uint32_t i = 0; i < steps; ++i) value = divide ? value / factor : value * factor;
  return value;
}

extended read_decimal(const char** pp) {
  const char* p = *pp;
  extended value = 0;
  while (is_decimal_digit(*p)) value = accumulate(value, kTen, *p++ - '0');
  if (*p == '.') {
    ++p;
    uint32_t fraction_digits = 0;
    while (is_decimal_digit(*p)) {
      value = accumulate(value, kTen, *p++ - '0');
      ++fraction_digits;
    }
    value = scale(value, kTen, scale_steps(fraction_digits), true);
  }
  if (*p == 'e' || *p == 'E') {
    bool negative;
    uint32_t magnitude;
    if (read_exponent(&p, &negative, &magnitude))
      value = scale(value, kTen, scale_steps(magnitude), negative);
  }
  *pp = p;
  return value;
}

// After "0x". Gives false, with *pp unmoved, when no hex digit is present.
bool read_hexadecimal(const char** pp, extended* result) {
  const char* p = *pp;
  extended value = 0;
  bool any_digit = false;
  for (int d; (d = hex_digit_value(*p)) >= 0; ++p) {
    value = accumulate(value, kSixteen, d);
    any_digit = true;
  }
  if (*p == '.') {
    ++p;
    uint32_t fraction_digits = 0;
    for (int d; (d = hex_digit_value(*p)) >= 0; ++p) {
      value = accumulate(value, kSixteen, d);
      ++fraction_digits;
      any_digit = true;
    }
    value = scale(value, kSixteenth, scale_steps(fraction_digits), false);
  }
  if (!any_digit) return false;
  if (*p == 'p' || *p == 'P') {
    bool negative;
    uint32_t magnitude;
    if (read_exponent(&p, &negative, &magnitude))
      value = scale(value, negative ? kHalf : kTwo, scale_steps(magnitude), false);
  }
  *pp = p;
  *result = value;
  return true;
}

}  // namespace

extern "C" {

long double strtold(const char* s, char** end) {
  if (!s) {
    if (end) *end = nullptr;
    return 0;
  }
  const char* p = s;
  while ((*p >= '\t' && *p <= '\r') || *p == ' ') ++p;
  extended sign = 1;
  if (*p == '+' || *p == '-') {
    if (*p == '-') sign = -1;
    ++p;
  }
  extended value;
  bool found;
  if (is_hex_prefix(p)) {
    p += 2;
    found = read_hexadecimal(&p, &value);
  } else {
    found = is_decimal_digit(*p) || (*p == '.' && is_decimal_digit(p[1]));
    if (found) value = read_decimal(&p);
  }
  if (!found) {
    if (end) *end = const_cast<char*>(s);
    return 0;
  }
  if (end) *end = const_cast<char*>(p);
  return value * sign;
}

double strtod(const char* s, char** end) {
  // The cast is what rounds: the compiler stores st(0) as a double and loads
  // it back, so the caller never sees the extended value.
  return (double)strtold(s, end);
}

// ---------------------------------------------------------------------------
// Miscellany.

int abs(int v) { return v < 0 ? (int)(0u - (unsigned)v) : v; }

long labs(long v) { return v < 0 ? (long)(0ul - (unsigned long)v) : v; }

uint32_t g_rand_state = 0;
int32_t g_rand_seeded = 0;

void srand(unsigned seed) {
  g_rand_seeded = 1;
  g_rand_state = seed ? seed : 1;
}

}  // extern "C"

namespace {

inline void read_tsc(uint32_t* hi, uint32_t* lo) { asm volatile("rdtsc" : "=a"(*lo), "=d"(*hi)); }

// Scrambles the seed material so nearby counter values give unrelated seeds.
uint32_t finish_seed(uint32_t mix) {
  uint32_t x = mix ^ 0x9E3779B9u;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// Mixes the time-stamp counter with a stack address and a library address.
__attribute__((noinline)) uint32_t seed_from_tsc() {
  volatile uint32_t local = 0;
  uint32_t hi, lo;
  read_tsc(&hi, &lo);
  uint32_t mix =
      (uint32_t)(uintptr_t)&local ^ (uint32_t)(uintptr_t)&g_heap_used ^ hi * 1664525u ^ lo;
  return finish_seed(mix);
}

}  // namespace

extern "C" {

int rand(void) {
  if (!g_rand_seeded) srand(seed_from_tsc());
  g_rand_state = g_rand_state * 1103515245u + 12345u;
  return (int)((g_rand_state >> 16) & 0x7FFF);
}

char* getenv(const char*) { return nullptr; }

}  // extern "C"
