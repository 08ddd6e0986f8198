// ctest-labels: guest
// Text-to-number conversion, abs, rand and getenv on the real guest code.
// Floating results are compared bit for bit as 80-bit x87 values against the
// host, whose long double is the same type, working the same steps.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "harness/guest.h"

namespace {

using vyros::KernelConfig;
using vyros::test::Guest;

using X87 = std::array<uint8_t, 10>;

X87 x87_bits(long double v) {
  X87 b;
  std::memcpy(b.data(), &v, b.size());
  return b;
}

std::string describe(const X87& b) {
  long double v = 0;
  std::memcpy(&v, b.data(), b.size());
  char text[96];
  std::snprintf(text, sizeof text, "%La (%.21Lg) [%02x%02x %02x%02x%02x%02x%02x%02x%02x%02x]", v, v,
                b[9], b[8], b[7], b[6], b[5], b[4], b[3], b[2], b[1], b[0]);
  return text;
}

constexpr uint32_t kUnsetEnd = 0xDEADBEEF;
// Left in errno beforehand: overflow or not, no conversion may change it.
constexpr uint32_t kStaleErrno = 77;

// A fresh process with a text buffer whose last byte sits just before an
// unmapped guard page, so reading past a text's terminator faults.
struct Conv {
  static constexpr uint32_t kBufferBytes = 8192;
  Guest g{"runtime_test_image"};
  uint32_t buffer = g.alloc(kBufferBytes);
  uint32_t end_slot = g.alloc(4);

  Conv() { g.set_u32(g.sym("errno"), kStaleErrno); }
  uint32_t err() const { return g.u32_at("errno"); }

  // Places text (with its terminator) at the very end of the buffer.
  uint32_t place(const std::string& text) {
    uint32_t at = buffer + kBufferBytes - uint32_t(text.size() + 1);
    g.mem().write(at, text.c_str(), uint32_t(text.size() + 1));
    g.set_u32(end_slot, kUnsetEnd);
    return at;
  }
  // The end pointer's offset from the text's start.
  int64_t end_offset(uint32_t text) const { return int64_t(g.u32(end_slot)) - text; }
};

// ---------------------------------------------------------------------------
// atoi / atol

TEST(Atoi, Table) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // clang-format off
  const Case cases[] = {
      {"  -42x", -42},     {"- 5", 0},          {"+", 0},
      {"-", 0},            {"+-3", 0},          {"\r7", 0},
      {"\v7", 0},          {"\f7", 0},          {"\t\n 12", 12},
      {"+7", 7},           {"007", 7},          {"12 34", 12},
      {"", 0},             {"abc", 0},          {"4294967297", 1},
      {"2147483647", 2147483647},                {"2147483648", INT32_MIN},
      {"-2147483648", INT32_MIN},                {"-4294967295", 1},
  };
  // clang-format on
  Conv c;
  for (const char* fn : {"atoi", "atol"})
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << fn << " '" << k.text << "'");
      EXPECT_EQ(c.g.call_i(fn, {c.place(k.text)}), k.value);
      EXPECT_EQ(c.err(), kStaleErrno);
    }
}

TEST(Atoi, NullTextIsZero) {
  Conv c;
  EXPECT_EQ(c.g.call_i("atoi", {0}), 0);
  EXPECT_EQ(c.g.call_i("atol", {0}), 0);
}

// ---------------------------------------------------------------------------
// strtoul / strtol

struct UintCase {
  const char* text;
  int32_t base;
  uint32_t value;
  int end;  // offset of the first byte not taken
};

// clang-format off
const UintCase kUintCases[] = {
    {"0x1A", 0, 26, 4},         {"0X1a", 0, 26, 4},        {"010", 0, 8, 3},
    {"0", 0, 0, 1},             {"09", 0, 0, 1},           {"0x", 0, 0, 2},
    {"077", 0, 63, 3},          {"123", 0, 123, 3},        {"-5", 10, 0, 0},
    {"+5", 10, 0, 0},           {"  -5", 10, 0, 2},        {"0xg", 16, 0, 2},
    {"0X1f", 16, 31, 4},        {"1f", 16, 31, 2},         {"ff", 10, 0, 0},
    {"z", 36, 0, 0},            {"G", 17, 0, 0},           {"fF", 20, 315, 2},
    {"0x1f", 10, 0, 1},         {"0x10", 8, 0, 1},         {"1010", 2, 10, 4},
    {"12", 2, 1, 1},            {"000", 1, 0, 3},          {"AbC", 16, 0xABC, 3},
    {" \t\n\r12", 10, 12, 6},   {"\v12", 10, 0, 0},        {"\f12", 10, 0, 0},
    {"4294967295", 10, 0xFFFFFFFF, 10},                    {"4294967296", 10, 0, 10},
    {"4294967306", 10, 10, 10}, {"ffffffff", 16, 0xFFFFFFFF, 8},
    {"100000000", 16, 0, 9},    {"7fffffff", 16, 0x7FFFFFFF, 8},
    {"80000000", 16, 0x80000000, 8},                       {"", 10, 0, 0},
};
// clang-format on

// strtol is the same conversion: the same 32 bits, read as signed.
TEST(Strtoul, ValuesAndEndPositionsOfBothForms) {
  Conv c;
  for (const char* fn : {"strtoul", "strtol"})
    for (const UintCase& k : kUintCases) {
      SCOPED_TRACE(testing::Message() << fn << " '" << k.text << "' base " << k.base);
      uint32_t text = c.place(k.text);
      EXPECT_EQ(c.g.call(fn, {text, c.end_slot, uint32_t(k.base)}), k.value);
      EXPECT_EQ(c.end_offset(text), k.end);
      EXPECT_EQ(c.err(), kStaleErrno);
    }
}

TEST(Strtoul, NullTextAndNullEndPointer) {
  Conv c;
  for (const char* fn : {"strtoul", "strtol"}) {
    SCOPED_TRACE(fn);
    c.g.set_u32(c.end_slot, kUnsetEnd);
    EXPECT_EQ(c.g.call(fn, {0, c.end_slot, 10}), 0u);
    EXPECT_EQ(c.g.u32(c.end_slot), 0u);
    EXPECT_EQ(c.g.call(fn, {0, 0, 10}), 0u);
    EXPECT_EQ(c.g.call(fn, {c.place("0x2f"), 0, 16}), 47u);
  }
}

// Where the POSIX meaning is kept (no sign, values within 32 bits, the
// white space both accept), the guest must agree with the host's strtoul.
TEST(Strtoul, AgreesWithHostOnPlainDigitStrings) {
  const char* const digits = "0123456789abcdef";
  const char* const spaces[] = {"", " ", "\t", "\n", "\r", " \t\r\n"};
  const char* const tails[] = {"", " ", "z", "-", ".", "+1", "g"};
  std::mt19937 rng(20261218);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  auto digit = [&](uint32_t base) {
    char d = digits[pick(base)];
    return pick(2) ? char(std::toupper(d)) : d;
  };

  Conv c;
  for (int i = 0; i < 3000; ++i) {
    int base = int(pick(16));  // 0, or 2..16
    if (base == 1) base = 16;
    std::string number;
    uint32_t length = 1 + pick(12);
    if (base == 0) {
      switch (pick(3)) {
        case 0: number = std::string(1, "123456789"[pick(9)]); break;
        case 1: number = "0"; break;
        default:
          number = pick(2) ? "0x" : "0X";
          number += digit(16);
          break;
      }
      uint32_t inner = number[0] == '0' && number.size() == 1 ? 8 : number.size() > 1 ? 16 : 10;
      while (number.size() < length) number += digit(inner);
    } else {
      if (base == 16 && pick(3) == 0) number = pick(2) ? "0x" : "0X";
      for (uint32_t n = 0; n < length; ++n) number += digit(uint32_t(base));
    }
    std::string text = std::string(spaces[pick(6)]) + number + tails[pick(7)];

    char* host_end = nullptr;
    unsigned long expected = std::strtoul(text.c_str(), &host_end, base);
    if (expected > 0xFFFFFFFFul) continue;  // wraps in 32 bits: not POSIX
    SCOPED_TRACE(testing::Message() << "'" << text << "' base " << base);
    uint32_t at = c.place(text);
    ASSERT_EQ(c.g.call("strtoul", {at, c.end_slot, uint32_t(base)}), expected);
    ASSERT_EQ(c.end_offset(at), host_end - text.c_str());
  }
}

// ---------------------------------------------------------------------------
// strtold / strtod

// The host works the conversion's steps in the same extended type; volatile
// keeps each step a rounded operation of its own.
long double host_accumulate(long double value, long double base, const std::string& digits) {
  for (char ch : digits) {
    int d = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
    volatile long double scaled = value * base;
    value = scaled + (long double)d;
  }
  return value;
}

long double host_scale(long double value, long double factor, int steps, bool divide) {
  for (int i = 0; i < steps; ++i) {
    volatile long double v = divide ? value / factor : value * factor;
    value = v;
  }
  return value;
}

struct FloatCase {
  std::string text;
  long double value;
  int end;
};

std::vector<FloatCase> exact_float_cases() {
  const std::string zeros(1100, '0');
  return {
      {" -1.5e2", -150.0L, 7},
      {"5.", 5.0L, 2},
      {".5", 0.5L, 2},
      {"0x1.8p1", 3.0L, 7},
      {"0x.8", 0.5L, 4},
      {"1e", 1.0L, 1},
      {"1e+", 1.0L, 1},
      {"1E-", 1.0L, 1},
      {"1.5e-", 1.5L, 3},
      {"0x", 0.0L, 0},
      {"  0x", 0.0L, 0},
      {"inf", 0.0L, 0},
      {"nan", 0.0L, 0},
      {"-", 0.0L, 0},
      {"+.", 0.0L, 0},
      {".e1", 0.0L, 0},
      {"", 0.0L, 0},
      {"0xp1", 0.0L, 0},
      {"0x.p1", 0.0L, 0},
      {"0x.", 0.0L, 0},
      {"0xg", 0.0L, 0},
      {"-0", -0.0L, 2},
      {"+42", 42.0L, 3},
      {"\t\n\v\f\r 7", 7.0L, 7},
      {"12abc", 12.0L, 2},
      {"08", 8.0L, 2},
      {"1.25E-1", 0.125L, 7},
      {"2.5e-1", 0.25L, 6},
      {"1e0010", 1e10L, 6},
      {"0x1p-2", 0.25L, 6},
      {"0X1P+3", 8.0L, 6},
      {"0xAbp0", 171.0L, 6},
      {"0x1.8p", 1.5L, 5},
      {"0x1.8p+", 1.5L, 5},
      {"0x1.", 1.0L, 4},
      {"-0x10", -16.0L, 5},
      {"0x1p5000", std::ldexp(1.0L, 1024), 8},
      {"0x1p-5000", std::ldexp(1.0L, -1024), 9},
      // 1101 fraction digits, of which only 1024 are scaled away.
      {"0x." + zeros + "1", std::ldexp(1.0L, -4096), int(zeros.size() + 4)},
  };
}

std::vector<FloatCase> stepwise_float_cases() {
  const long double ten = 10.0L, sixteen = 16.0L;
  const std::string zeros(1100, '0');
  auto decimal = [&](const std::string& whole, const std::string& fraction) {
    long double v = host_accumulate(host_accumulate(0, ten, whole), ten, fraction);
    return host_scale(v, ten, int(fraction.size()), true);
  };
  long double big = host_scale(1.0L, ten, 1024, false);
  long double tiny = host_scale(1.0L, ten, 1024, true);
  long double hex_fraction =
      host_scale(host_accumulate(0, sixteen, "ffffffffffffffffff8"), 0.0625L, 1, false);
  return {
      {"0.1", decimal("0", "1"), 3},
      {"3.14159", decimal("3", "14159"), 7},
      {"123456789012345678901234567890", decimal("123456789012345678901234567890", ""), 30},
      {"9.87654321e+300", host_scale(decimal("9", "87654321"), ten, 300, false), 15},
      {"1e2000", big, 6},
      // The magnitude stops at 4096, so it cannot wrap around 32 bits to 10.
      {"1e4294967306", big, 12},
      {"-1e4097", -big, 7},
      {"1e-2000", tiny, 7},
      // 1101 fraction digits: only 1024 divisions.
      {"0." + zeros + "1", tiny, int(zeros.size() + 3)},
      {"0x123456789abcdef12345", host_accumulate(0, sixteen, "123456789abcdef12345"), 22},
      {"0xffffffffffffffffff.8p-3", host_scale(hex_fraction, 0.5L, 3, false), 25},
  };
}

void expect_strtold(const std::vector<FloatCase>& cases) {
  Conv c;
  for (const FloatCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "'" << k.text.substr(0, 40) << "'");
    uint32_t text = c.place(k.text);
    X87 got = c.g.call_x87("strtold", {text, c.end_slot});
    EXPECT_EQ(describe(got), describe(x87_bits(k.value)));
    EXPECT_EQ(c.end_offset(text), k.end);
    EXPECT_EQ(c.err(), kStaleErrno);
  }
}

TEST(Strtold, ExactValues) { expect_strtold(exact_float_cases()); }

TEST(Strtold, RoundedStepByStepInExtendedPrecision) { expect_strtold(stepwise_float_cases()); }

TEST(Strtold, NullTextAndNullEndPointer) {
  Conv c;
  c.g.set_u32(c.end_slot, kUnsetEnd);
  EXPECT_EQ(describe(c.g.call_x87("strtold", {0, c.end_slot})), describe(x87_bits(0.0L)));
  EXPECT_EQ(c.g.u32(c.end_slot), 0u);
  EXPECT_EQ(describe(c.g.call_x87("strtold", {c.place("-2.5"), 0})), describe(x87_bits(-2.5L)));
}

TEST(Strtod, RoundsTheExtendedResultToDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double value;
    int end;
  };
  const Case cases[] = {
      {"1e2000", inf, 6},
      {"-1e2000", -inf, 7},
      // Extended 0.1 differs from its double rounding: the result must
      // not be the extended value left in st(0).
      {"0.1", double(host_scale(1.0L, 10.0L, 1, true)), 3},
      {"1.5", 1.5, 3},
      // Below the double range: kept as a subnormal, then rounded to zero.
      {"0x.1p-1024", std::ldexp(1.0, -1028), 10},
      {"0x.0000000000001p-1024", 0.0, 22},
      {"0x1.00000000000008p0", 1.0, 20},  // a tie, to even
      {"abc", 0.0, 0},
  };
  Conv c;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "'" << k.text << "'");
    uint32_t text = c.place(k.text);
    X87 got = c.g.call_x87("strtod", {text, c.end_slot});
    EXPECT_EQ(describe(got), describe(x87_bits((long double)k.value)));
    EXPECT_EQ(c.end_offset(text), k.end);
    EXPECT_EQ(c.err(), kStaleErrno);
  }
}

// ---------------------------------------------------------------------------
// abs, labs, getenv

TEST(Abs, MagnitudeWithTheMostNegativeValueKept) {
  struct Case {
    int32_t in, out;
  };
  const Case cases[] = {{0, 0},
                        {5, 5},
                        {-5, 5},
                        {INT32_MAX, INT32_MAX},
                        {-INT32_MAX, INT32_MAX},
                        {INT32_MIN, INT32_MIN}};
  Conv c;
  for (const char* fn : {"abs", "labs"})
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << fn << "(" << k.in << ")");
      EXPECT_EQ(c.g.call_i(fn, {uint32_t(k.in)}), k.out);
    }
}

TEST(Getenv, AlwaysNull) {
  Conv c;
  for (const char* name : {"PATH", "HOME", ""})
    EXPECT_EQ(c.g.call("getenv", {c.place(name)}), 0u) << name;
  EXPECT_EQ(c.g.call("getenv", {0}), 0u);
}

// ---------------------------------------------------------------------------
// rand / srand

TEST(Rand, SeedOneAndSeedZeroGiveTheKnownSequence) {
  for (uint32_t seed : {1u, 0u}) {
    SCOPED_TRACE(seed);
    Guest g("runtime_test_image");
    g.call("srand", {seed});
    EXPECT_EQ(g.u32_at("g_rand_seeded"), 1u);
    EXPECT_EQ(g.u32_at("g_rand_state"), 1u);
    EXPECT_EQ(g.call_i("rand"), 16838);
    EXPECT_EQ(g.call_i("rand"), 5758);
    EXPECT_EQ(g.call_i("rand"), 10113);
  }
}

TEST(Rand, ResultIsBitsSixteenToThirtyOfTheWrappedState) {
  Guest g("runtime_test_image");
  g.call("srand", {0xFFFFFFFF});
  uint32_t state = 0xFFFFFFFF;
  for (int i = 0; i < 5; ++i) {
    state = state * 1103515245u + 12345u;
    EXPECT_EQ(g.call_i("rand"), int32_t((state >> 16) & 0x7FFF));
    EXPECT_EQ(g.u32_at("g_rand_state"), state);
  }
}

TEST(Rand, UnseededProcessesStartFromDifferentSeeds) {
  Guest first("runtime_test_image"), second("runtime_test_image");
  EXPECT_EQ(first.u32_at("g_rand_seeded"), 0u);
  int32_t a = first.call_i("rand");
  int32_t b = second.call_i("rand");
  EXPECT_EQ(first.u32_at("g_rand_seeded"), 1u);
  // The 32-bit states, not the 15-bit results, so a chance match is negligible.
  uint32_t state_a = first.u32_at("g_rand_state");
  EXPECT_NE(state_a, second.u32_at("g_rand_state"));
  EXPECT_EQ(a, int32_t((state_a >> 16) & 0x7FFF));
  EXPECT_EQ(b, int32_t((second.u32_at("g_rand_state") >> 16) & 0x7FFF));
}

// Inverses of the self-seeding steps, so the host can recover the seed
// material from the state the first rand leaves behind.
uint32_t inverse_of_odd(uint32_t a) {
  uint32_t x = a;  // Newton's iteration doubles the correct low bits each round
  for (int i = 0; i < 5; ++i) x *= 2 - a * x;
  return x;
}

uint32_t undo_xorshift(uint32_t y, int shift) {
  uint32_t x = y;
  for (int s = shift; s < 32; s += shift) x ^= y >> s;
  return x;
}

uint32_t seed_material_from_first_state(uint32_t state) {
  uint32_t x = (state - 12345u) * inverse_of_odd(1103515245u);
  x = undo_xorshift(x, 16);
  x *= inverse_of_odd(0x846CA68Bu);
  x = undo_xorshift(x, 15);
  x *= inverse_of_odd(0x7FEB352Du);
  x = undo_xorshift(x, 16);
  return x ^ 0x9E3779B9u;
}

// The guest's stack address is not known to the host, so the test recovers
// it: with the counter fixed, undoing the mixing for two different counter
// values must give the same address, and it must be a stack address.
TEST(Rand, SelfSeedMixesTheCounterWithTwoAddresses) {
  const uint64_t counters[] = {0x0000001234567890ull, 0xABCDEF0187654321ull, 0x0000001234567890ull};
  std::vector<uint32_t> states, locals;
  for (uint64_t tsc : counters) {
    KernelConfig config;
    config.fixed_tsc = tsc;
    Guest g("runtime_test_image", config);
    int32_t first = g.call_i("rand");
    uint32_t state = g.u32_at("g_rand_state");
    EXPECT_EQ(first, int32_t((state >> 16) & 0x7FFF));
    uint32_t hi = uint32_t(tsc >> 32), lo = uint32_t(tsc);
    uint32_t local =
        seed_material_from_first_state(state) ^ g.sym("g_heap_used") ^ (hi * 1664525u) ^ lo;
    SCOPED_TRACE(testing::Message() << std::hex << "tsc " << tsc << " local 0x" << local);
    EXPECT_EQ(local % 4, 0u);
    EXPECT_TRUE(g.mem().is_mapped(local, 4, true));
    for (const auto& seg : g.kernel().image().segments)
      EXPECT_FALSE(local >= seg.vaddr && local < seg.vaddr + seg.memsz);
    states.push_back(state);
    locals.push_back(local);
  }
  EXPECT_EQ(states[0], states[2]) << "a fixed counter repeats the sequence";
  EXPECT_NE(states[0], states[1]);
  EXPECT_EQ(locals[0], locals[1]);
}

}  // namespace
