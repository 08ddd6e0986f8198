/*
 * Works out on the host the value and stopping offset that a text-to-number conversion should
 * give. Each rule walks an index through at(), which yields a zero byte past the end, so every
 * loop stops there without its own length check. The integer rules accumulate in unsigned 32-bit
 * words and wrap. The floating rule gathers its digits as one whole number and then scales it step
 * by step, so its last bits depend on the order of operations.
 */
#include "number_rules.h"

#include <algorithm>

namespace vyros::fuzz {
namespace {

// Applies to fraction digits and exponents alike: 1e2000 is scaled 1024 times and comes out as
// 1e1024.
constexpr int kMaxScaleSteps = 1024;
// Capping after each digit keeps magnitude * 10 + 9 at 40969 or less, so a long exponent cannot
// wrap.
constexpr uint32_t kMaxExponent = 4096;

char at(const std::string& s, size_t i) { return i < s.size() ? s[i] : '\0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An optional sign and decimal digits, the magnitude capped; false (and i
// unchanged) when no digit follows the letter and its sign.
bool read_exponent(const std::string& s, size_t& i, int& sign, uint32_t& magnitude) {
  size_t j = i + 1;
  sign = 1;
  if (at(s, j) == '+' || at(s, j) == '-') sign = at(s, j++) == '-' ? -1 : 1;
  if (!is_digit(at(s, j))) return false;
  magnitude = 0;
  for (; is_digit(at(s, j)); ++j)
    magnitude = std::min(magnitude * 10 + uint32_t(at(s, j) - '0'), kMaxExponent);
  i = j;
  return true;
}

// Each step rounds, so a single multiplication by a power could differ in the last bits.
long double scale(long double v, long double factor, uint32_t times, bool divide) {
  for (uint32_t n = 0; n < std::min<uint32_t>(times, kMaxScaleSteps); ++n)
    v = divide ? v / factor : v * factor;
  return v;
}

}  // namespace

int32_t rule_atoi(const std::string& s) {
  size_t i = 0;
  while (at(s, i) == '\t' || at(s, i) == '\n' || at(s, i) == ' ') ++i;
  bool negative = false;
  if (at(s, i) == '+' || at(s, i) == '-') {
    if (!is_digit(at(s, i + 1))) return 0;
    negative = at(s, i++) == '-';
  }
  uint32_t v = 0;
  for (; is_digit(at(s, i)); ++i) v = v * 10 + uint32_t(at(s, i) - '0');
  // Unsigned negation wraps without undefined behaviour: "-2147483648" gives the lowest int32_t,
  // and "4294967297" gives 1.
  return int32_t(negative ? 0u - v : v);
}

uint32_t rule_strtoul(const std::string& s, int32_t base, size_t* end) {
  size_t i = 0;
  while (at(s, i) == '\t' || at(s, i) == '\n' || at(s, i) == '\r' || at(s, i) == ' ') ++i;
  *end = i;
  // A sign is not accepted: the result is 0 and *end stays on the sign, past the blanks.
  if (at(s, i) == '+' || at(s, i) == '-') return 0;
  bool hex_prefix = at(s, i) == '0' && (at(s, i + 1) == 'x' || at(s, i + 1) == 'X');
  if (base == 0) {
    if (hex_prefix)
      base = 16, i += 2;
    else if (at(s, i) == '0')
      base = 8, i += 1;
    else
      base = 10;
  } else if (base == 16 && hex_prefix) {
    i += 2;
  }
  uint32_t v = 0;
  // Digits end at f, so base 36 still stops at 'g'. A negative base accepts no digit.
  for (int d; (d = hex_value(at(s, i))) >= 0 && d < base; ++i) v = v * uint32_t(base) + uint32_t(d);
  *end = i;
  return v;
}

long double rule_strtold(const std::string& s, size_t* end) {
  *end = 0;
  size_t i = 0;
  while ((at(s, i) >= 9 && at(s, i) <= 13) || at(s, i) == ' ') ++i;
  long double sign = 1;
  if (at(s, i) == '+' || at(s, i) == '-') sign = at(s, i++) == '-' ? -1 : 1;
  long double v = 0;
  if (at(s, i) == '0' && (at(s, i + 1) == 'x' || at(s, i + 1) == 'X')) {
    i += 2;
    int digits = 0;
    uint32_t fraction = 0;
    for (int d; (d = hex_value(at(s, i))) >= 0; ++i, ++digits) v = v * 16 + d;
    if (at(s, i) == '.') {
      ++i;
      for (int d; (d = hex_value(at(s, i))) >= 0; ++i, ++digits, ++fraction) v = v * 16 + d;
    }
    // "0x" without a digit is no number, and *end is still 0.
    if (digits == 0) return 0;
    // For "0x.8", v is 8 with one fraction digit, so this gives 0.5.
    v = scale(v, 0.0625L, fraction, false);
    int exp_sign;
    uint32_t magnitude;
    if ((at(s, i) == 'p' || at(s, i) == 'P') && read_exponent(s, i, exp_sign, magnitude))
      v = exp_sign > 0 ? scale(v, 2, magnitude, false) : scale(v, 0.5L, magnitude, false);
  } else if (is_digit(at(s, i)) || (at(s, i) == '.' && is_digit(at(s, i + 1)))) {
    for (; is_digit(at(s, i)); ++i) v = v * 10 + (at(s, i) - '0');
    uint32_t fraction = 0;
    if (at(s, i) == '.') {
      ++i;
      for (; is_digit(at(s, i)); ++i, ++fraction) v = v * 10 + (at(s, i) - '0');
    }
    // Divides because 0.1 has no exact binary form: "1.25" is 125 divided by 10 twice.
    v = scale(v, 10, fraction, true);
    int exp_sign;
    uint32_t magnitude;
    if ((at(s, i) == 'e' || at(s, i) == 'E') && read_exponent(s, i, exp_sign, magnitude))
      v = scale(v, 10, magnitude, exp_sign < 0);
  } else {
    return 0;
  }
  *end = i;
  // Multiplying keeps the sign of zero, so "-0" gives negative zero.
  return v * sign;
}

}  // namespace vyros::fuzz
