// ctest-labels: guest
// String and memory functions of the runtime, run on the stand-in.
// Buffers come from the harness with an unmapped page right after their
// last byte, so reading or writing one byte too far faults the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/guest.h"

namespace {

using vyros::test::Guest;

// Either a text placed in a guarded buffer (terminator included) or a raw
// address such as null or 16.
struct Text {
  std::optional<std::string> text;
  uint32_t raw = 0;
  Text(const char* s) : text(s) {}
  Text(std::string s) : text(std::move(s)) {}
  static Text at(uint32_t address) {
    Text t("");
    t.text.reset();
    t.raw = address;
    return t;
  }
  uint32_t place(Guest& g) const { return text ? g.str(*text) : raw; }
  std::string name() const { return text ? "\"" + *text + "\"" : std::to_string(raw); }
};

const Text kNull = Text::at(0);
const Text kLow = Text::at(16);

// Exactly these bytes, no terminator, ending at the guard page.
uint32_t unterminated(Guest& g, const std::string& bytes) {
  uint32_t at = g.alloc(static_cast<uint32_t>(bytes.size()));
  g.mem().write(at, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return at;
}

std::string contents(Guest& g, uint32_t at, size_t n) {
  auto b = g.read(at, static_cast<uint32_t>(n));
  return std::string(b.begin(), b.end());
}

// A constant text of the image in read-only memory: any write to it faults.
uint32_t read_only_text(Guest& g) {
  uint32_t at = g.call("strerror", {0});  // "ok"
  EXPECT_EQ(g.cstr(at), "ok");
  EXPECT_FALSE(g.mem().is_mapped(at, 1, /*for_write=*/true));
  return at;
}

uint32_t heap_size_word(Guest& g, uint32_t block) { return g.u32(block - 4); }

struct LengthCase {
  Text s;
  uint32_t max;
  uint32_t strlen_result, strnlen_result;
};

TEST(Strings, LengthTreatsTheFirstPageAsNoString) {
  const LengthCase cases[] = {
      {kNull, 5, 0, 0}, {kLow, 5, 0, 0},  {Text::at(4095), 5, 0, 0}, {"", 5, 0, 0},
      {"abc", 0, 3, 0}, {"abc", 2, 3, 2}, {"abc", 10, 3, 3},         {"\xFF\x80x", 10, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s.name() + " max " + std::to_string(c.max));
    Guest g("runtime_test_image");
    uint32_t s = c.s.place(g);
    EXPECT_EQ(g.call("strlen", {s}), c.strlen_result);
    EXPECT_EQ(g.call("strnlen", {s, c.max}), c.strnlen_result);
  }
}

TEST(Strings, StrnlenReadsNoFurtherThanItsMaximum) {
  Guest g("runtime_test_image");
  EXPECT_EQ(g.call("strnlen", {unterminated(g, "abcd"), 4}), 4u);
}

// One pair of texts through a comparison and its bounded form.
struct CompareCase {
  Text a, b;
  uint32_t n;  // for the bounded form
  int32_t whole_result, bounded_result;
};

void expect_compares(const char* whole_fn, const char* bounded_fn,
                     const std::vector<CompareCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.name() + " vs " + c.b.name() + " n " + std::to_string(c.n));
    Guest g("runtime_test_image");
    uint32_t a = c.a.place(g), b = c.b.place(g);
    EXPECT_EQ(g.call_i(whole_fn, {a, b}), c.whole_result);
    EXPECT_EQ(g.call_i(bounded_fn, {a, b, c.n}), c.bounded_result);
  }
}

TEST(Strings, CompareGivesTheUnsignedByteDifference) {
  expect_compares("strcmp", "strncmp",
                  {
                      {kNull, kNull, 5, 0, 0},
                      {kNull, "a", 5, -1, -1},
                      {"a", kNull, 5, 1, 1},
                      {kLow, "a", 5, -1, -1},
                      {"a", kLow, 5, 1, 1},
                      {kLow, Text::at(32), 5, -1, -1},
                      {"\xFF", "a", 5, 158, 158},
                      {"a", "\xFF", 5, -158, -158},
                      {"\x80", "\x7F", 5, 1, 1},
                      {"abc", "abd", 5, -1, -1},
                      {"abc", "abd", 2, -1, 0},
                      {"abc", "ab", 5, 'c', 'c'},
                      {"ab", "abc", 5, -'c', -'c'},
                      {"abc", "abc", 5, 0, 0},
                      {"abcx", "abcy", 3, -1, 0},
                      {kNull, "a", 0, -1, 0},  // n of 0 decides before the addresses do
                  });
}

TEST(Strings, StrncmpStopsAfterNBytes) {
  Guest g("runtime_test_image");
  uint32_t a = unterminated(g, "abc"), b = unterminated(g, "abc");
  EXPECT_EQ(g.call_i("strncmp", {a, b, 3}), 0);
  EXPECT_EQ(g.call_i("strncasecmp", {a, unterminated(g, "ABC"), 3}), 0);
}

TEST(Strings, CaseInsensitiveCompareFoldsOnlyAsciiCapitals) {
  expect_compares("strcasecmp", "strncasecmp",
                  {
                      {kNull, kNull, 5, 0, 0},
                      {kNull, "a", 5, -1, -1},
                      {"a", kNull, 5, 1, 1},
                      {kNull, "a", 0, -1, 0},
                      {"ABC", "abd", 5, -1, -1},
                      {"abc", "ABC", 5, 0, 0},
                      {"Z", "[", 5, 31, 31},          // 'z' - '['
                      {"@", "`", 5, -32, -32},        // just below 'A' and 'a': not folded
                      {"[", "{", 5, -32, -32},        // just above 'Z' and 'z'
                      {"\xC4", "\xE4", 5, -32, -32},  // no folding beyond ASCII
                      {"\xFF", "a", 5, 158, 158},
                      {"a", "AB", 5, -'b', -'b'},
                      {"ABCx", "abcy", 3, -1, 0},
                  });
}

TEST(Strings, StrcpyCopiesTheTerminatorAndToleratesNull) {
  Guest g("runtime_test_image");
  uint32_t dst = g.alloc(6);  // exactly "hello" and its terminator
  g.mem().write(dst, "######", 6);
  EXPECT_EQ(g.call("strcpy", {dst, g.str("hello")}), dst);
  EXPECT_EQ(contents(g, dst, 6), std::string("hello\0", 6));

  g.mem().write(dst, "######", 6);
  EXPECT_EQ(g.call("strcpy", {dst, 0}), dst);
  EXPECT_EQ(contents(g, dst, 6), std::string("\0#####", 6));

  EXPECT_EQ(g.call("strcpy", {0, g.str("x")}), 0u);
}

struct StrncpyCase {
  Text src;
  uint32_t n;
  std::string written;  // the n bytes, then the two canaries still there
};

TEST(Strings, StrncpyPadsShortSourcesAndLeavesLongOnesUnterminated) {
  const StrncpyCase cases[] = {
      {"ab", 5, std::string("ab\0\0\0##", 7)},  {"abcdef", 3, "abc##"}, {"abc", 3, "abc##"},
      {kNull, 4, std::string("\0\0\0\0##", 6)}, {"ab", 0, "##"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src.name() + " n " + std::to_string(c.n));
    Guest g("runtime_test_image");
    uint32_t dst = g.alloc(c.n + 2);
    g.mem().write(dst, std::string(c.n + 2, '#').data(), c.n + 2);
    EXPECT_EQ(g.call("strncpy", {dst, c.src.place(g), c.n}), dst);
    EXPECT_EQ(contents(g, dst, c.n + 2), c.written);
  }
  Guest g("runtime_test_image");
  EXPECT_EQ(g.call("strncpy", {0, g.str("ab"), 5}), 0u);
}

struct AppendCase {
  const char* fn;
  Text src;
  uint32_t n;
  std::string after;  // destination "ab", terminator, then "###"
};

TEST(Strings, AppendingWritesAtMostNBytesAndOneTerminator) {
  const AppendCase cases[] = {
      {"strcat", "cd", 0, std::string("abcd\0#", 6)},
      {"strcat", "", 0, std::string("ab\0###", 6)},
      {"strcat", kNull, 0, std::string("ab\0###", 6)},
      {"strncat", "cdef", 2, std::string("abcd\0#", 6)},
      {"strncat", "c", 5, std::string("abc\0##", 6)},  // no padding
      {"strncat", "cdef", 0, std::string("ab\0###", 6)},
      {"strncat", kNull, 3, std::string("ab\0###", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + c.src.name() + " n " + std::to_string(c.n));
    Guest g("runtime_test_image");
    uint32_t dst = g.alloc(6);
    g.mem().write(dst, "ab\0###", 6);
    EXPECT_EQ(g.call(c.fn, {dst, c.src.place(g), c.n}), dst);
    EXPECT_EQ(contents(g, dst, 6), c.after);
  }
  Guest g("runtime_test_image");
  EXPECT_EQ(g.call("strcat", {0, g.str("x")}), 0u);
  EXPECT_EQ(g.call("strncat", {0, g.str("x"), 1}), 0u);
}

TEST(Strings, NothingToWriteMeansNoWriteAtAll) {
  // Each of these would fault if it stored even one byte, the same one or
  // a terminator over a terminator.
  Guest g("runtime_test_image");
  uint32_t ro = read_only_text(g);
  uint32_t src = g.str("xy");
  EXPECT_EQ(g.call("strncat", {ro, src, 0}), ro);
  EXPECT_EQ(g.call("strncat", {ro, 0, 2}), ro);
  EXPECT_EQ(g.call("strcat", {ro, 0}), ro);
  EXPECT_EQ(g.call("strncpy", {ro, src, 0}), ro);
  EXPECT_EQ(g.call("memcpy", {ro, src, 0}), ro);
  EXPECT_EQ(g.call("memmove", {ro, src, 0}), ro);
  EXPECT_EQ(g.call("memmove", {ro, ro, 2}), ro);
  EXPECT_EQ(g.call("memset", {ro, 'z', 0}), ro);
  EXPECT_EQ(g.cstr(ro), "ok");
}

struct SearchCase {
  Text s;
  uint32_t c;
  int32_t first, last;  // offsets found by strchr and strrchr, -1 for null
};

TEST(Strings, ByteSearchUsesTheLowByteAndFindsTheTerminator) {
  const SearchCase cases[] = {
      {"abca", 'a', 0, 3},
      {"abca", 'a' + 256, 0, 3},
      {"abca", 0, 4, 4},
      {"abca", 0x100, 4, 4},
      {"abca", 'c', 2, 2},
      {"abca", 'z', -1, -1},
      {"a\xFF"
       "b\xFF",
       0xFF, 1, 3},
      {"a\xFF"
       "b\xFF",
       0xFFFFFFFF, 1, 3},
      {"", 'a', -1, -1},
      {kNull, 'a', -1, -1},
      {kNull, 0, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s.name() + " for " + std::to_string(c.c));
    Guest g("runtime_test_image");
    uint32_t s = c.s.place(g);
    auto expect = [s](int32_t off) { return off < 0 ? 0u : s + off; };
    EXPECT_EQ(g.call("strchr", {s, c.c}), expect(c.first));
    EXPECT_EQ(g.call("strrchr", {s, c.c}), expect(c.last));
  }
}

struct StrstrCase {
  Text haystack, needle;
  int32_t found;  // offset in the haystack, -1 for null
};

TEST(Strings, StrstrRestartsOneByteFurtherOnAMismatch) {
  const StrstrCase cases[] = {
      {"aab", "ab", 1},
      {"ababc", "abc", 2},
      {"aaab", "aab", 1},  // a partial match must not be
                           // skipped over
      {"abc", "c", 2},
      {"abc", "", 0},
      {"", "", 0},
      {"", "a", -1},
      {"abc", "abcd", -1},  // the needle runs past the haystack's end
      {"abc", "x", -1},
      {kNull, "a", -1},
      {"a", kNull, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.haystack.name() + " for " + c.needle.name());
    Guest g("runtime_test_image");
    uint32_t h = c.haystack.place(g), n = c.needle.place(g);
    EXPECT_EQ(g.call("strstr", {h, n}), c.found < 0 ? 0u : h + c.found);
  }
}

TEST(Memory, MemcpyCopiesForwardOneByteAtATime) {
  Guest g("runtime_test_image");
  uint32_t src = unterminated(g, "12345");
  uint32_t dst = g.alloc(5);
  EXPECT_EQ(g.call("memcpy", {dst, src, 5}), dst);
  EXPECT_EQ(contents(g, dst, 5), "12345");

  // Overlapping upwards, a forward byte copy repeats the first byte.
  uint32_t buf = unterminated(g, "abcdef");
  g.call("memcpy", {buf + 1, buf, 5});
  EXPECT_EQ(contents(g, buf, 6), "aaaaaa");
}

TEST(Memory, MemmoveHandlesOverlapInBothDirections) {
  const struct {
    uint32_t dst_off, src_off, n;
    std::string after;
  } cases[] = {
      {2, 0, 5, "ababcdeh"}, {0, 2, 5, "cdefgfgh"}, {1, 0, 7, "aabcdefg"},
      {0, 1, 7, "bcdefghh"}, {0, 4, 4, "efghefgh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.src_off) + " to " + std::to_string(c.dst_off));
    Guest g("runtime_test_image");
    uint32_t buf = unterminated(g, "abcdefgh");
    EXPECT_EQ(g.call("memmove", {buf + c.dst_off, buf + c.src_off, c.n}), buf + c.dst_off);
    EXPECT_EQ(contents(g, buf, 8), c.after);
  }
}

// Copies and fills return with the direction flag clear, as the calling
// convention wants: a move from the last byte down sets it for its string
// instructions, and the caller's next forward copy would otherwise run
// down through memory. Moves upward over their source, of every length
// class, and the functions that never go backward.
TEST(Memory, CopiesAndFillsReturnWithTheDirectionFlagClear) {
  const struct {
    const char* fn;
    uint32_t dst, src, n;  // offsets in one buffer; memset's src is the value
    // clang-format off
  } cases[] = {
      {"memmove", 1, 0, 1},  {"memmove", 2, 0, 5},   {"memmove", 1, 0, 8},
      {"memmove", 4, 0, 3},  {"memmove", 3, 0, 40},  {"memmove", 20, 0, 7},
      {"memmove", 0, 2, 5},  {"memmove", 5, 5, 9},   {"memmove", 9, 0, 0},
      {"memcpy", 0, 16, 16}, {"memcpy", 1, 0, 9},    {"memset", 3, 'x', 13},
  };
  // clang-format on
  Guest g("runtime_test_image");
  uint32_t buf = g.alloc(64);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.fn << " " << c.src << " to " << c.dst << ", " << c.n << " bytes");
    uint32_t second = std::string(c.fn) == "memset" ? c.src : buf + c.src;
    EXPECT_EQ(g.call("direction_flag_after", {g.sym(c.fn), buf + c.dst, second, c.n}), 0u);
  }
}

TEST(Memory, MemsetStoresTheLowByteExactlyNTimes) {
  const struct {
    uint32_t value;
    uint8_t stored;
  } cases[] = {{0x41, 0x41}, {0x141, 0x41}, {0xFFFFFFFF, 0xFF}, {0, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.value);
    Guest g("runtime_test_image");
    uint32_t buf = unterminated(g, "######");
    EXPECT_EQ(g.call("memset", {buf + 1, c.value, 4}), buf + 1);
    std::string expected = "#" + std::string(4, char(c.stored)) + "#";
    EXPECT_EQ(contents(g, buf, 6), expected);
  }
}

// The copy and fill functions against their one-byte-at-a-time meaning,
// computed here on the same bytes: every alignment of both ends, short and
// long lengths, separate buffers and one shared buffer (overlap either
// way). The whole region is compared, so a byte written before or after the
// range shows up as a changed canary.
enum class MemFn { Memcpy, Memmove, Memset };

void byte_definition(MemFn fn, std::vector<uint8_t>& region, size_t dst, size_t src, size_t n,
                     uint8_t value) {
  uint8_t* b = region.data();
  switch (fn) {
    case MemFn::Memset:
      for (size_t i = 0; i < n; ++i) b[dst + i] = value;
      break;
    case MemFn::Memmove:
      if (dst > src) {
        for (size_t i = n; i > 0; --i) b[dst + i - 1] = b[src + i - 1];
        break;
      }
      [[fallthrough]];
    case MemFn::Memcpy:
      for (size_t i = 0; i < n; ++i) b[dst + i] = b[src + i];
      break;
  }
}

class MemoryBulk : public ::testing::Test {
 protected:
  static constexpr uint32_t kMargin = 32;
  Guest g{"runtime_test_image"};
  std::vector<uint8_t> noise = std::vector<uint8_t>(140000);  // the largest region below

  void SetUp() override {
    uint32_t seed = 12345;
    for (auto& b : noise) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  }

  // One call on a region of fresh noise: the destination at byte dst and
  // the source at byte src of the region (both after a margin of canaries).
  void check(MemFn fn, uint32_t region_size, uint32_t dst, uint32_t src, uint32_t n) {
    const char* name = fn == MemFn::Memcpy ? "memcpy" : fn == MemFn::Memmove ? "memmove" : "memset";
    ASSERT_LE(region_size, noise.size());
    std::vector<uint8_t> expected(noise.begin(), noise.begin() + region_size);
    uint32_t base = region_base(region_size);
    g.mem().write(base, expected.data(), region_size);
    uint32_t value = 0x1200 | (n & 0xFF);  // only the low byte is stored
    uint32_t arg2 = fn == MemFn::Memset ? value : base + src;
    ASSERT_EQ(g.call(name, {base + dst, arg2, n}), base + dst);
    byte_definition(fn, expected, dst, src, n, uint8_t(value));
    std::vector<uint8_t> got = g.read(base, region_size);
    if (got == expected) return;
    auto at = std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
    ADD_FAILURE() << name << " dst " << dst << " src " << src << " n " << n
                  << ": first wrong byte at region offset " << at;
  }

  // A 16-byte aligned region, reused by every call of the same size.
  uint32_t region_base(uint32_t size) {
    uint32_t& base = regions_[size];
    if (base == 0) base = (g.alloc(size + 16) + 15) & ~15u;
    return base;
  }

 private:
  std::map<uint32_t, uint32_t> regions_;
};

TEST_F(MemoryBulk, EveryAlignmentAndShortLengthMatchesTheByteDefinition) {
  // Separate buffers: source at kMargin, destination 128 bytes further.
  const uint32_t separate = kMargin + 128 + 16 + 64 + kMargin;
  // Shared: both ends within 16 bytes of each other, so they overlap.
  const uint32_t shared = kMargin + 16 + 64 + kMargin;
  for (uint32_t n = 0; n <= 64; ++n)
    for (uint32_t d = 0; d < 16; ++d) {
      check(MemFn::Memset, shared, kMargin + d, 0, n);
      for (uint32_t s = 0; s < 16; ++s) {
        for (MemFn fn : {MemFn::Memcpy, MemFn::Memmove}) {
          check(fn, separate, kMargin + 128 + d, kMargin + s, n);
          check(fn, shared, kMargin + d, kMargin + s, n);
        }
        if (HasFailure()) return;  // one report per fault is enough
      }
    }
}

TEST_F(MemoryBulk, LargeLengthsMatchTheByteDefinition) {
  const uint32_t lengths[] = {1000, 4096, 4099, 32767, 65536 + 3};
  // Source-to-destination distances: apart, and overlapping by every
  // distance below a word and a little beyond, in both directions.
  const int32_t gaps[] = {-3, -2, -1, 1, 2, 3, 4, 5, -4, -5, 17, -17};
  for (uint32_t n : lengths) {
    const uint32_t region = n + 2 * kMargin + 64 + 16;
    for (uint32_t a : {0u, 1u, 3u}) {
      check(MemFn::Memset, region, kMargin + a, 0, n);
      for (MemFn fn : {MemFn::Memcpy, MemFn::Memmove}) {
        for (int32_t gap : gaps) {
          uint32_t src = kMargin + 32 + a;
          check(fn, region, uint32_t(int32_t(src) + gap), src, n);
        }
      }
      const uint32_t apart = 2 * n + 2 * kMargin + 16;
      for (MemFn fn : {MemFn::Memcpy, MemFn::Memmove})
        check(fn, apart, kMargin + n + 5 + a, kMargin + a, n);
    }
  }
}

TEST(Memory, MemcmpComparesUnsignedBytesPastZeroBytes) {
  const struct {
    std::string a, b;
    uint32_t n;
    int32_t result;
  } cases[] = {
      {"abc", "abd", 3, -1},
      {"abc", "abd", 2, 0},
      {"\xFF", "a", 1, 158},
      {"\x01", "\xFE", 1, -253},
      {std::string("a\0b", 3), std::string("a\0c", 3), 3, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    Guest g("runtime_test_image");
    EXPECT_EQ(g.call_i("memcmp", {unterminated(g, c.a), unterminated(g, c.b), c.n}), c.result);
  }
  Guest g("runtime_test_image");
  EXPECT_EQ(g.call_i("memcmp", {0, 0, 0}), 0);
}

struct DupCase {
  const char* fn;
  Text s;
  uint32_t n;  // for strndup
  std::string copy;
};

TEST(Strings, DuplicatesTakeExactlyTheBytesTheyNeed) {
  const DupCase cases[] = {
      {"strdup", "hello", 0, "hello"}, {"strdup", "", 0, ""},       {"strdup", kLow, 0, ""},
      {"strndup", "hello", 3, "hel"},  {"strndup", "hi", 10, "hi"}, {"strndup", "hi", 2, "hi"},
      {"strndup", "abc", 0, ""},       {"strndup", kLow, 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + c.s.name() + " n " + std::to_string(c.n));
    Guest g("runtime_test_image");
    uint32_t s = c.s.place(g);
    uint32_t copy = g.call(c.fn, {s, c.n});
    ASSERT_NE(copy, 0u);
    EXPECT_NE(copy, s);
    EXPECT_EQ(contents(g, copy, c.copy.size() + 1), c.copy + '\0');
    EXPECT_EQ(heap_size_word(g, copy), c.copy.size() + 1);
  }
}

TEST(Strings, StrndupReadsNoFurtherThanN) {
  Guest g("runtime_test_image");
  uint32_t copy = g.call("strndup", {unterminated(g, "abcd"), 4});
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(g.cstr(copy), "abcd");
  EXPECT_EQ(heap_size_word(g, copy), 5u);
}

TEST(Strings, DuplicatesOfNullOrWithAFullHeapAreNull) {
  Guest g("runtime_test_image");
  EXPECT_EQ(g.call("strdup", {0}), 0u);
  EXPECT_EQ(g.call("strndup", {0, 5}), 0u);

  uint32_t s = g.str("hello");
  g.set_u32(g.sym("g_heap_used"), 0x100000);  // arena used up
  EXPECT_EQ(g.call("strdup", {s}), 0u);
  EXPECT_EQ(g.call("strndup", {s, 3}), 0u);
  EXPECT_EQ(g.call("strdup", {16}), 0u);
}

struct TokenCase {
  std::string text;
  Text delim;
  std::vector<std::string> tokens;
};

TEST(Strings, StrtokSplitsUntilTheStringIsUsedUp) {
  const TokenCase cases[] = {
      {"a,,b", ",", {"a", "b"}}, {",,a,", ",", {"a"}}, {"a b;c", " ;", {"a", "b", "c"}},
      {"abc", ",", {"abc"}},     {"", ",", {}},        {",,,", ",", {}},
      {"a,b", kNull, {"a,b"}},   {"a,b", "", {"a,b"}}, {"", kNull, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" by " + c.delim.name());
    Guest g("runtime_test_image");
    uint32_t text = g.str(c.text), delim = c.delim.place(g);
    std::vector<std::string> tokens;
    for (uint32_t s = text;; s = 0) {
      uint32_t token = g.call("strtok", {s, delim});
      if (!token) break;
      ASSERT_GE(token, text);
      ASSERT_LT(token, text + c.text.size());
      tokens.push_back(g.cstr(token));
      ASSERT_LE(tokens.size(), c.tokens.size());
    }
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_EQ(g.call("strtok", {0, delim}), 0u) << "after the end";
  }
}

TEST(Strings, StrtokEndsTokensInPlaceAndRestartsOnANewString) {
  Guest g("runtime_test_image");
  EXPECT_EQ(g.call("strtok", {0, g.str(",")}), 0u);  // nothing to go on from yet

  uint32_t comma = g.str(",");
  uint32_t first = g.str("a,,b");
  EXPECT_EQ(g.call("strtok", {first, comma}), first);
  EXPECT_EQ(contents(g, first, 5), std::string("a\0,b\0", 5));

  uint32_t second = g.str("x;y");
  EXPECT_EQ(g.call("strtok", {second, g.str(";")}), second);
  EXPECT_EQ(g.call("strtok", {0, g.str(";")}), second + 2);
  EXPECT_EQ(g.call("strtok", {0, comma}), 0u);

  uint32_t whole = g.str("p,q");
  EXPECT_EQ(g.call("strtok", {whole, 0}), whole);
  EXPECT_EQ(contents(g, whole, 4), std::string("p,q\0", 4));  // left as it was
}

TEST(Errno, StartsAtZeroAndHasItsTexts) {
  Guest g("runtime_test_image");
  EXPECT_EQ(g.u32_at("errno"), 0u);
  const struct {
    int32_t num;
    const char* text;
    // clang-format off
  } cases[] = {
      {0, "ok"}, {2, "no such file"}, {22, "invalid argument"}, {38, "not implemented"},
      {12, "error"}, {1, "error"}, {-1, "error"}, {0x7FFFFFFF, "error"},
  };
  // clang-format on
  for (auto c : cases) {
    SCOPED_TRACE(c.num);
    EXPECT_EQ(g.cstr(g.call("strerror", {(uint32_t)c.num})), c.text);
  }
}

}  // namespace
