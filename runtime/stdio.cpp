// Unbuffered streams, the two printf engines and the scanf family.
//
// Streams pass every byte straight to the kernel (descriptor streams) or
// into a growing heap buffer (memory streams and files opened for writing,
// which are written whole when closed). Every byte written to any stream
// goes through file_write_bytes.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// ===========================================================================
// Standard streams
// ===========================================================================

extern "C" {
FILE g_stdin = {FILE_KIND_FD, 0, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0};
FILE g_stdout = {FILE_KIND_FD, 1, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0};
// Error output shares descriptor 1: the write path takes no other.
FILE g_stderr = {FILE_KIND_FD, 1, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0};

FILE* stdin = &g_stdin;
FILE* stdout = &g_stdout;
FILE* stderr = &g_stderr;
}

namespace {

constexpr uint32_t kMaxWriteChunk = vyros::abi::kMaxCount;  // what one write takes
constexpr uint32_t kFirstCapacity = 256;
constexpr int kNewline = 10;

bool is_descriptor_stream(const FILE* f) { return f && f->kind == FILE_KIND_FD; }

// Only streams on their own descriptors move; the standard ones never seek.
bool is_seekable(const FILE* f) { return is_descriptor_stream(f) && f->fd > 2; }

bool is_standard_stream(const FILE* f) { return f == stdin || f == stdout || f == stderr; }

// size * count, or false when the product does not fit in 32 bits.
bool block_bytes(size_t size, size_t count, uint32_t* total) {
  uint64_t product = (uint64_t)size * (uint64_t)count;
  if (product > 0xFFFFFFFFull) return false;
  *total = (uint32_t)product;
  return true;
}

// One read on a descriptor stream: what came is added to pos, and a result
// of 0 or less (end or failure) sets eof.
ssize_t read_stream(FILE* f, void* buf, uint32_t n) {
  ssize_t got = read(f->fd, buf, n);
  if (got <= 0)
    f->eof = 1;
  else
    f->pos += got;
  return got;
}

bool read_stream_byte(FILE* f, uint8_t* byte) { return read_stream(f, byte, 1) > 0; }

// ===========================================================================
// The write path
// ===========================================================================

// Hands all n bytes to descriptor 1, as many write calls as the kernel needs.
int write_descriptor(const FILE* f, const uint8_t* bytes, uint32_t n) {
  if (f->fd != 1) return -1;
  uint32_t done = 0;
  while (done < n) {
    uint32_t chunk = n - done;
    if (chunk > kMaxWriteChunk) chunk = kMaxWriteChunk;
    ssize_t written = write(1, bytes + done, chunk);
    if (written <= 0) return -1;
    done += (uint32_t)written;
  }
  return 0;
}

// Capacity for at least `needed` bytes: doubling from the current one, or
// from 256 for a stream without a buffer. 0 when it cannot be represented.
uint32_t grown_capacity(uint32_t cap, uint64_t needed) {
  uint64_t grown = cap ? cap : kFirstCapacity;
  while (grown < needed) grown *= 2;
  return grown > 0xFFFFFFFFull ? 0 : (uint32_t)grown;
}

// Makes room for n more bytes and the zero after them. On failure the
// stream is left exactly as it was.
bool reserve(FILE* f, uint32_t n) {
  uint64_t needed = (uint64_t)f->len + n + 1;
  if (needed <= f->cap) return true;
  uint32_t cap = grown_capacity(f->cap, needed);
  if (cap == 0) return false;
  char* data = (char*)realloc(f->data, cap);
  if (!data) return false;
  f->data = data;
  f->cap = cap;
  return true;
}

int append_to_buffer(FILE* f, const uint8_t* bytes, uint32_t n) {
  if (!reserve(f, n)) return -1;
  memcpy(f->data + f->len, bytes, n);
  f->len += n;
  f->data[f->len] = 0;
  if (f->kind == FILE_KIND_MEMORY && f->out_buf && f->out_size) {
    *f->out_buf = f->data;
    *f->out_size = f->len;
  }
  return 0;
}

}  // namespace

extern "C" {

int file_write_bytes(FILE* f, const void* bytes, uint32_t n) {
  if (!f || !bytes) return -1;
  if (n == 0) return 0;
  const uint8_t* p = (const uint8_t*)bytes;
  if (f->kind == FILE_KIND_FD) return write_descriptor(f, p, n);
  return append_to_buffer(f, p, n);
}

// ===========================================================================
// Opening and closing
// ===========================================================================

FILE* fopen(const char* path, const char* mode) {
  if (!mode) return nullptr;
  char how = mode[0];
  if (!path || strcmp(path, "-") == 0) {
    if (how == 'r') return stdin;
    if (how == 'w') return stdout;
    return nullptr;
  }
  if (how == 'r') {
    int fd = open(path, 0, 0);
    if (fd < 0) return nullptr;
    FILE* f = (FILE*)calloc(1, sizeof(FILE));
    if (!f) {
      close(fd);
      return nullptr;
    }
    f->kind = FILE_KIND_FD;
    f->fd = fd;
    return f;
  }
  if (how == 'w') {
    // Nothing is created yet: the file is written whole at fclose.
    FILE* f = (FILE*)calloc(1, sizeof(FILE));
    if (!f) return nullptr;
    f->kind = FILE_KIND_DEFERRED;
    f->path = strdup(path);
    if (!f->path) {
      free(f);
      return nullptr;
    }
    return f;
  }
  return nullptr;
}

static int write_deferred_file(const FILE* f) {
  if (!f->path) return -1;
  const char* bytes = f->data ? f->data : "";
  return writefile(f->path, bytes, f->len) < 0 ? -1 : 0;
}

int fclose(FILE* f) {
  if (!f) return -1;
  if (is_standard_stream(f)) return 0;
  int result = 0;
  if (f->kind == FILE_KIND_FD) {
    if (f->fd > 2) result = close(f->fd);
  } else if (f->kind == FILE_KIND_DEFERRED) {
    result = write_deferred_file(f);
  }
  // A memory stream's buffer now belongs to the caller.
  if (f->kind != FILE_KIND_MEMORY) free(f->data);
  free(f->path);
  free(f);
  return result;
}

FILE* open_memstream(char** buf, size_t* size) {
  if (!buf || !size) return nullptr;
  FILE* f = (FILE*)calloc(1, sizeof(FILE));
  if (!f) return nullptr;
  f->kind = FILE_KIND_MEMORY;
  f->out_buf = buf;
  f->out_size = size;
  *buf = nullptr;
  *size = 0;
  return f;
}

// ===========================================================================
// Byte and block input and output
// ===========================================================================

size_t fread(void* buf, size_t size, size_t count, FILE* f) {
  if (!buf || size == 0 || count == 0 || !is_descriptor_stream(f)) return 0;
  uint32_t total;
  if (!block_bytes(size, count, &total)) return 0;
  ssize_t got = read_stream(f, buf, total);
  if (got <= 0) return 0;
  if ((uint32_t)got < total) f->eof = 1;
  return (uint32_t)got / size;
}

size_t fwrite(const void* buf, size_t size, size_t count, FILE* f) {
  if (!buf || !f || size == 0 || count == 0) return 0;
  uint32_t total;
  if (!block_bytes(size, count, &total)) return 0;
  return file_write_bytes(f, buf, total) == 0 ? count : 0;
}

int fputc(int c, FILE* f) {
  uint8_t byte = (uint8_t)c;
  return file_write_bytes(f, &byte, 1) == 0 ? c : -1;
}

int fgetc(FILE* f) {
  if (!is_descriptor_stream(f)) return -1;
  uint8_t byte;
  return read_stream_byte(f, &byte) ? byte : -1;
}

int fputs(const char* s, FILE* f) {
  if (!s) return -1;
  uint32_t n = strlen(s);
  return file_write_bytes(f, s, n) == 0 ? (int)n : -1;
}

int puts(const char* s) {
  if (!s) return -1;
  if (file_write_bytes(stdout, s, strlen(s)) != 0) return -1;
  uint8_t newline = kNewline;
  return file_write_bytes(stdout, &newline, 1) == 0 ? 0 : -1;
}

int putchar(int c) { return fputc(c, stdout); }

int getchar(void) { return fgetc(stdin); }

int fflush(FILE*) { return 0; }

void setbuf(FILE*, char*) {}

// ===========================================================================
// Positioning and indicators
// ===========================================================================

int fseek(FILE* f, int32_t offset, int whence) {
  if (!is_seekable(f)) return -1;
  off_t at = lseek(f->fd, offset, whence);
  if (at < 0) return -1;
  f->eof = 0;
  f->pos = at;
  return 0;
}

int32_t ftell(FILE* f) { return is_seekable(f) ? f->pos : -1; }

void rewind(FILE* f) {
  if (!f) return;
  if (is_seekable(f)) {
    off_t at = lseek(f->fd, 0, SEEK_SET);
    if (at >= 0) f->pos = at;
  }
  f->error = 0;
  f->eof = 0;
}

int feof(FILE* f) { return f ? f->eof : 1; }

int ferror(FILE* f) { return f ? f->error : 1; }

}  // extern "C"

// ===========================================================================
// Directive parts both printf engines read the same way
// ===========================================================================

namespace {

const char kLowerDigits[] = "0123456789abcdef";
const char kUpperDigits[] = "0123456789ABCDEF";

// Reads decimal digits, wrapping like the rest of 32-bit arithmetic here.
const char* read_decimal(const char* p, uint32_t* value) {
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + (uint32_t)(*p++ - '0');
  *value = v;
  return p;
}

// '*' (a signed argument; negative pads nothing) or decimal digits.
const char* parse_width(const char* p, uint32_t* width, va_list* ap) {
  if (*p == '*') {
    int32_t w = va_arg(*ap, int32_t);
    *width = w < 0 ? 0 : (uint32_t)w;
    return p + 1;
  }
  return read_decimal(p, width);
}

// '.' then '*' (a signed argument; negative means none) or decimal digits
// (none at all means 0). Without a '.', *prec is left as it was.
const char* parse_precision(const char* p, int32_t* prec, va_list* ap) {
  if (*p != '.') return p;
  ++p;
  if (*p == '*') {
    int32_t given = va_arg(*ap, int32_t);
    *prec = given < 0 ? -1 : given;
    return p + 1;
  }
  uint32_t digits;
  p = read_decimal(p, &digits);
  *prec = (int32_t)digits;
  return p;
}

// Zeros a precision puts before ndigits digits.
uint32_t precision_zeros(int32_t prec, uint32_t ndigits) {
  return prec >= 0 && (uint32_t)prec > ndigits ? (uint32_t)prec - ndigits : 0;
}

// The text a %s prints and its length: the argument, or "(null)", cut to
// the precision.
const char* text_argument(va_list* ap, int32_t prec, uint32_t* len) {
  const char* text = va_arg(*ap, const char*);
  if (!text) text = "(null)";
  *len = strlen(text);
  if (prec >= 0 && (uint32_t)prec < *len) *len = (uint32_t)prec;
  return text;
}

// The digits of value in base, most significant first; 0 gives "0".
template <typename Unsigned>
uint32_t render_digits(char* digits, Unsigned value, uint32_t base, const char* table) {
  char reversed[24];
  uint32_t n = 0;
  do {
    reversed[n++] = table[value % base];
    value /= base;
  } while (value != 0);
  for (uint32_t i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

// ===========================================================================
// Buffer engine: vsnprintf and its forms
// ===========================================================================

namespace {

// The output of the buffer engine: a position that counts every character
// of the full text, and a buffer that keeps what fits before the terminator.
struct SnOut {
  char* buf;
  uint32_t size;
  uint32_t pos;
};

void sn_put(SnOut* out, char c) {
  if (out->buf && out->pos + 1 < out->size) out->buf[out->pos] = c;
  ++out->pos;
}

void sn_repeat(SnOut* out, char c, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) sn_put(out, c);
}

void sn_terminate(SnOut* out) {
  if (!out->buf || out->size == 0) return;
  uint32_t at = out->pos < out->size ? out->pos : out->size - 1;
  out->buf[at] = 0;
}

struct SnDirective {
  bool left;       // '-'
  bool zero_pad;   // '0'
  bool plus;       // '+'
  uint32_t width;  // 0: no padding
  int32_t prec;    // negative: none
  char conv;
};

const char* sn_parse_flags(const char* p, SnDirective* d) {
  for (;; ++p) {
    if (*p == '-')
      d->left = true;
    else if (*p == '0')
      d->zero_pad = true;
    else if (*p == '+')
      d->plus = true;
    else
      return p;
  }
}

// 'l', 'll' and 'z' are accepted and mean nothing: every argument is a word.
const char* sn_skip_length(const char* p) {
  if (*p == 'l') return p[1] == 'l' ? p + 2 : p + 1;
  if (*p == 'z') return p + 1;
  return p;
}

// Parses the directive after its '%'. Null when the format ends inside it.
const char* sn_parse_directive(const char* p, SnDirective* d, va_list* ap) {
  p = sn_parse_flags(p, d);
  if (!*p) return nullptr;
  p = parse_width(p, &d->width, ap);
  if (!*p) return nullptr;
  p = parse_precision(p, &d->prec, ap);
  if (!*p) return nullptr;
  p = sn_skip_length(p);
  if (!*p) return nullptr;
  d->conv = *p;
  return p + 1;
}

void sn_format_integer(SnOut* out, const SnDirective* d, va_list* ap) {
  uint32_t word = va_arg(*ap, uint32_t);
  bool is_signed = d->conv == 'd' || d->conv == 'i';
  bool negative = is_signed && (int32_t)word < 0;
  uint32_t magnitude = negative ? 0u - word : word;
  uint32_t base = (d->conv == 'x' || d->conv == 'X') ? 16 : 10;

  char digits[16];
  uint32_t ndigits = snbuf_render_unsigned(digits, magnitude, base, d->conv == 'X');
  char sign = negative ? '-' : (is_signed && d->plus ? '+' : 0);
  uint32_t zeros = precision_zeros(d->prec, ndigits);
  uint32_t body = (sign ? 1 : 0) + zeros + ndigits;
  uint32_t pad = d->width > body ? d->width - body : 0;

  bool pad_with_zeros = !d->left && d->zero_pad && d->prec < 0;
  if (!d->left && !pad_with_zeros) sn_repeat(out, ' ', pad);
  if (sign) sn_put(out, sign);
  if (pad_with_zeros) sn_repeat(out, '0', pad);
  sn_repeat(out, '0', zeros);
  for (uint32_t i = 0; i < ndigits; ++i) sn_put(out, digits[i]);
  if (d->left) sn_repeat(out, ' ', pad);
}

void sn_format_text(SnOut* out, const SnDirective* d, va_list* ap) {
  uint32_t len;
  const char* text = text_argument(ap, d->prec, &len);
  uint32_t pad = d->width > len ? d->width - len : 0;
  if (!d->left) sn_repeat(out, ' ', pad);
  for (uint32_t i = 0; i < len; ++i) sn_put(out, text[i]);
  if (d->left) sn_repeat(out, ' ', pad);
}

void sn_format_pointer(SnOut* out, va_list* ap) {
  uint32_t value = va_arg(*ap, uint32_t);
  char digits[16];
  uint32_t ndigits = snbuf_render_unsigned(digits, value, 16, 0);
  sn_put(out, '0');
  sn_put(out, 'x');
  for (uint32_t i = 0; i < ndigits; ++i) sn_put(out, digits[i]);
}

void sn_format_conversion(SnOut* out, const SnDirective* d, va_list* ap) {
  switch (d->conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X': sn_format_integer(out, d, ap); break;
    case 's': sn_format_text(out, d, ap); break;
    case 'p': sn_format_pointer(out, ap); break;
    case 'c': sn_put(out, (char)va_arg(*ap, int)); break;
    case '%': sn_put(out, '%'); break;
    default:
      sn_put(out, '%');
      sn_put(out, d->conv);
      break;
  }
}

}  // namespace

extern "C" {

uint32_t snbuf_render_unsigned(char* digits, uint32_t value, uint32_t base, int upper) {
  return render_digits(digits, value, base, upper ? kUpperDigits : kLowerDigits);
}

int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) {
  SnOut out = {buf, size, 0};
  va_list args;
  va_copy(args, ap);
  const char* p = fmt;
  while (p && *p) {
    if (*p != '%') {
      sn_put(&out, *p++);
      continue;
    }
    SnDirective d = {false, false, false, 0, -1, 0};
    p = sn_parse_directive(p + 1, &d, &args);
    if (!p) break;
    sn_format_conversion(&out, &d, &args);
  }
  va_end(args);
  sn_terminate(&out);
  return (int)out.pos;
}

int snprintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

// The unbounded forms behave as a buffer of this size.
constexpr size_t kSprintfBufferSize = 0x10000;

int vsprintf(char* buf, const char* fmt, va_list ap) {
  return vsnprintf(buf, kSprintfBufferSize, fmt, ap);
}

int sprintf(char* buf, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsprintf(buf, fmt, ap);
  va_end(ap);
  return n;
}

}  // extern "C"

// ===========================================================================
// Stream engine: vfprintf and its forms
// ===========================================================================

namespace {

// Writes go out piece by piece; `count` is the bytes written so far and
// `failed` is set by the first write that fails.
struct StreamOut {
  FILE* f;
  int32_t count;
  bool failed;
};

bool st_write(StreamOut* out, const void* bytes, uint32_t n) {
  if (file_write_bytes(out->f, bytes, n) != 0) {
    out->failed = true;
    return false;
  }
  out->count += (int32_t)n;
  return true;
}

bool st_byte(StreamOut* out, char c) { return st_write(out, &c, 1); }

// Padding goes out one byte per write.
bool st_repeat(StreamOut* out, char c, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!st_byte(out, c)) return false;
  return true;
}

struct StDirective {
  uint32_t width;  // 0: no padding
  int32_t prec;    // negative: none
  bool wide;       // 'll': a 64-bit argument
  char conv;
};

// 'l' means nothing; 'll' widens the integer conversions to 64 bits.
const char* st_parse_length(const char* p, StDirective* d) {
  if (*p != 'l') return p;
  if (p[1] == 'l') {
    d->wide = true;
    return p + 2;
  }
  return p + 1;
}

// Parses the directive after its '%' (no flags, so a '*' width can only
// come first). Null when the format ends inside it.
const char* st_parse_directive(const char* p, StDirective* d, va_list* ap) {
  p = parse_width(p, &d->width, ap);
  if (!*p) return nullptr;
  p = parse_precision(p, &d->prec, ap);
  if (!*p) return nullptr;
  p = st_parse_length(p, d);
  if (!*p) return nullptr;
  d->conv = *p;
  return p + 1;
}

uint64_t st_take_integer(const StDirective* d, va_list* ap, bool is_signed) {
  if (d->wide) return va_arg(*ap, unsigned long long);
  uint32_t word = va_arg(*ap, uint32_t);
  return is_signed ? (uint64_t)(int64_t)(int32_t)word : (uint64_t)word;
}

// d, i, u, x and p: spaces, '-', "0x", zeros, then the digits in one write.
bool st_format_integer(StreamOut* out, const StDirective* d, va_list* ap) {
  bool is_signed = d->conv == 'd' || d->conv == 'i';
  bool pointer = d->conv == 'p';
  uint64_t value = st_take_integer(d, ap, is_signed);
  bool negative = is_signed && (int64_t)value < 0;
  uint64_t magnitude = negative ? 0ull - value : value;
  uint32_t base = (d->conv == 'x' || pointer) ? 16 : 10;

  char digits[24];
  uint32_t ndigits = render_digits(digits, magnitude, base, kLowerDigits);
  uint32_t zeros = precision_zeros(d->prec, ndigits);
  uint32_t body = (negative ? 1 : 0) + (pointer ? 2 : 0) + zeros + ndigits;
  uint32_t pad = d->width > body ? d->width - body : 0;

  if (!st_repeat(out, ' ', pad)) return false;
  if (negative && !st_byte(out, '-')) return false;
  if (pointer && !(st_byte(out, '0') && st_byte(out, 'x'))) return false;
  if (!st_repeat(out, '0', zeros)) return false;
  return st_write(out, digits, ndigits);
}

bool st_format_text(StreamOut* out, const StDirective* d, va_list* ap) {
  uint32_t len;
  const char* text = text_argument(ap, d->prec, &len);
  uint32_t pad = d->width > len ? d->width - len : 0;
  if (!st_repeat(out, ' ', pad)) return false;
  return st_write(out, text, len);
}

bool st_format_conversion(StreamOut* out, const StDirective* d, va_list* ap) {
  switch (d->conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'p': return st_format_integer(out, d, ap);
    case 's': return st_format_text(out, d, ap);
    case 'c': return st_byte(out, (char)va_arg(*ap, int));
    case '%': return st_byte(out, '%');
    default: return st_byte(out, '%') && st_byte(out, d->conv);
  }
}

// FF and the low bytes of the next three arguments, in one write, uncounted.
bool st_console_escape(FILE* f, va_list* ap) {
  uint8_t escape[vyros::abi::kConsoleEscapeBytes] = {vyros::abi::kConsoleEscape};
  for (int i = 1; i < (int)sizeof escape; ++i) escape[i] = (uint8_t)va_arg(*ap, int);
  return file_write_bytes(f, escape, sizeof escape) == 0;
}

bool starts_console_escape(const FILE* f, const char* fmt) {
  return f->kind == FILE_KIND_FD && f->fd == 1 && fmt[0] == '%' && fmt[1] == 'c';
}

int st_run(FILE* f, const char* fmt, va_list* ap) {
  const char* p = fmt;
  if (starts_console_escape(f, p)) {
    if (!st_console_escape(f, ap)) return -1;
    p += 2;
  }
  StreamOut out = {f, 0, false};
  while (*p) {
    if (*p != '%') {
      if (!st_byte(&out, *p++)) return -1;
      continue;
    }
    StDirective d = {0, -1, false, 0};
    p = st_parse_directive(p + 1, &d, ap);
    if (!p) break;
    if (!st_format_conversion(&out, &d, ap)) return -1;
  }
  return out.count;
}

}  // namespace

extern "C" {

int vfprintf(FILE* f, const char* fmt, va_list ap) {
  if (!f || !fmt) return -1;
  va_list args;
  va_copy(args, ap);
  int n = st_run(f, fmt, &args);
  va_end(args);
  return n;
}

int fprintf(FILE* f, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(f, fmt, ap);
  va_end(ap);
  return n;
}

int printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

}  // extern "C"

// ===========================================================================
// Formatted input: vsscanf, sscanf, fscanf
// ===========================================================================

namespace {

constexpr uint32_t kWordKept = 255;

// White space in the format, and what it skips in the input.
bool is_format_space(char c) { return c == '\t' || c == '\n' || c == ' '; }

// What a conversion skips before its field: newlines are not passed.
bool is_field_blank(char c) { return c == ' ' || c == '\t'; }

bool ends_word(char c) { return c == 0 || c == ' ' || c == '\t' || c == '\n'; }

// What separates the words fscanf reads.
bool is_word_delimiter(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

const char* skip_field_blanks(const char* in) {
  while (is_field_blank(*in)) ++in;
  return in;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// The base of an i field after its sign: "0x"/"0X" (stepped over) is 16,
// any other leading '0' is 8 (and stays as the first digit), otherwise 10.
uint32_t detect_base(const char** in) {
  const char* p = *in;
  if (p[0] != '0') return 10;
  if (p[1] == 'x' || p[1] == 'X') {
    *in = p + 2;
    return 16;
  }
  return 8;
}

// Reads one integer field for conv d, i, u, x or X. Null when there is none.
const char* scan_integer(const char* in, char conv, uint32_t* out) {
  in = skip_field_blanks(in);
  bool negative = false;
  if (*in == '-' || *in == '+') {
    if (conv == 'u') return nullptr;
    negative = *in == '-';
    ++in;
  }
  uint32_t base = 10;
  if (conv == 'x' || conv == 'X')
    base = 16;
  else if (conv == 'i')
    base = detect_base(&in);

  uint32_t value = 0;
  const char* start = in;
  for (int digit; (digit = digit_value(*in)) < (int)base; ++in)
    value = value * base + (uint32_t)digit;
  if (in == start) return nullptr;
  *out = negative ? 0u - value : value;
  return in;
}

// Copies one word to dst (when not null). Null when the input has ended.
const char* scan_word(const char* in, char* dst) {
  in = skip_field_blanks(in);
  if (!*in) return nullptr;
  while (!ends_word(*in)) {
    if (dst) *dst++ = *in;
    ++in;
  }
  if (dst) *dst = 0;
  return in;
}

struct ScanDirective {
  bool suppress;
  char conv;
};

const char* parse_scan_directive(const char* f, ScanDirective* d) {
  d->suppress = *f == '*';
  if (d->suppress) ++f;
  while (*f >= '0' && *f <= '9') ++f;  // widths are accepted and ignored
  d->conv = *f;
  return *f ? f + 1 : f;
}

// Runs one conversion: advances *in, stores and counts. False stops the scan.
bool scan_conversion(const char** in, const ScanDirective* d, va_list* ap, int* assigned) {
  switch (d->conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X': {
      uint32_t value;
      const char* next = scan_integer(*in, d->conv, &value);
      if (!next) return false;
      *in = next;
      if (!d->suppress) {
        *va_arg(*ap, uint32_t*) = value;
        ++*assigned;
      }
      return true;
    }
    case 's': {
      char* dst = d->suppress ? nullptr : va_arg(*ap, char*);
      const char* next = scan_word(*in, dst);
      if (!next) return false;
      *in = next;
      if (dst) ++*assigned;
      return true;
    }
    case 'c':
      if (!**in) return false;
      if (!d->suppress) {
        *va_arg(*ap, char*) = **in;
        ++*assigned;
      }
      ++*in;
      return true;
    case '%':
      if (**in != '%') return false;
      ++*in;
      return true;
    default: return false;
  }
}

int scan_text(const char* in, const char* fmt, va_list* ap) {
  int assigned = 0;
  const char* f = fmt;
  while (*f) {
    if (is_format_space(*f)) {
      while (is_format_space(*in)) ++in;
      while (is_format_space(*f)) ++f;
      continue;
    }
    if (*f != '%') {
      if (*in != *f) break;
      ++in;
      ++f;
      continue;
    }
    ScanDirective d;
    f = parse_scan_directive(f + 1, &d);
    if (!scan_conversion(&in, &d, ap, &assigned)) break;
  }
  return assigned;
}

// Reads one word into word (at most 255 bytes kept, the rest dropped),
// consuming the white space before it and the one delimiter after it.
// False when the input ends before the word begins.
bool read_word(FILE* f, char* word) {
  uint8_t c;
  do {
    if (!read_stream_byte(f, &c)) return false;
  } while (is_word_delimiter(c));
  uint32_t kept = 0;
  do {
    if (kept < kWordKept) word[kept++] = (char)c;
  } while (read_stream_byte(f, &c) && !is_word_delimiter(c));
  word[kept] = 0;
  return true;
}

}  // namespace

extern "C" {

int vsscanf(const char* input, const char* fmt, va_list ap) {
  if (!input || !fmt) return 0;
  va_list args;
  va_copy(args, ap);
  int n = scan_text(input, fmt, &args);
  va_end(args);
  return n;
}

int sscanf(const char* input, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsscanf(input, fmt, ap);
  va_end(ap);
  return n;
}

int fscanf(FILE* f, const char* fmt, ...) {
  if (!is_descriptor_stream(f) || !fmt) return -1;
  char word[kWordKept + 1];
  if (!read_word(f, word)) return -1;
  va_list ap;
  va_start(ap, fmt);
  int n = vsscanf(word, fmt, ap);
  va_end(ap);
  return n;
}

}  // extern "C"
