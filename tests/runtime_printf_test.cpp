// ctest-labels: guest
// The two printf engines, run on the guest: the buffer engine (snprintf and
// its forms) by stored text and result, the stream engine (printf, fprintf)
// by the exact sequence of writes it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "stdio_fixture.h"

namespace {

using namespace stdio_test;

// A runtime image whose descriptor writes are recorded piece by piece.
struct Fixture : StdioGuest, WriteLog {
  Fixture() { attach(g); }

  // head, then a word per argument (texts copied into the guest).
  std::vector<uint32_t> call_args(std::vector<uint32_t> head, const std::vector<Arg>& args) {
    for (const Arg& a : args) head.push_back(a.text ? g.str(a.text) : a.word);
    return head;
  }
  std::string joined() const {
    std::string s;
    for (const Write& w : writes) s += w.bytes;
    return s;
  }
};

// ---------------------------------------------------------------------------
// Buffer engine
// ---------------------------------------------------------------------------

struct BufferCase {
  const char* fmt;
  std::vector<Arg> args;
  const char* text;
};

const BufferCase kBufferCases[] = {
    // signed and unsigned decimal, flags and width
    {"%d", {-42}, "-42"},
    {"%i", {123}, "123"},
    {"%d", {static_cast<int>(0x80000000u)}, "-2147483648"},
    {"%u", {-1}, "4294967295"},
    {"%5d|", {42}, "   42|"},
    {"%-5d|", {42}, "42   |"},
    {"%05d|", {42}, "00042|"},
    {"%05d|", {-42}, "-0042|"},
    {"%+d", {42}, "+42"},
    {"%+d", {0}, "+0"},
    {"%+d", {-3}, "-3"},
    {"%+05d|", {3}, "+0003|"},
    {"%+-5d|", {3}, "+3   |"},
    {"%-05d|", {42}, "42   |"},  // '-' wins over '0'
    {"%0-5d|", {42}, "42   |"},
    {"%--00++4d|", {1}, "+1  |"},  // flags repeat in any order
    {"%2d|", {12345}, "12345|"},   // a width never cuts
    // precision
    {"%08.3d|", {-5}, "    -005|"},  // a precision switches '0' off
    {"%.3d|", {7}, "007|"},
    {"%.3d|", {-7}, "-007|"},
    {"%+.3d|", {7}, "+007|"},
    {"%-6.3d|", {7}, "007   |"},
    {"%.0d|", {0}, "0|"},
    {"%.d|", {0}, "0|"},
    {"%5.0d|", {0}, "    0|"},
    {"%.1d|", {1234}, "1234|"},
    // hexadecimal
    {"%x", {255}, "ff"},
    {"%X", {255}, "FF"},
    {"%x", {static_cast<int>(0xDEADBEEFu)}, "deadbeef"},
    {"%X", {static_cast<int>(0xDEADBEEFu)}, "DEADBEEF"},
    {"%05x|", {0xAB}, "000ab|"},
    {"%+x", {5}, "5"},
    {"%+u", {5}, "5"},
    {"%x", {-1}, "ffffffff"},
    {"%.4X|", {0xA}, "000A|"},
    // pointers ignore flags, width and precision
    {"%p", {0x1234}, "0x1234"},
    {"%10p|", {0x1234}, "0x1234|"},
    {"%-+010.8p|", {0x1234}, "0x1234|"},
    {"%p", {0}, "0x0"},
    {"%p", {static_cast<int>(0xFFFFFFFFu)}, "0xffffffff"},
    // texts
    {"%s", {"hello"}, "hello"},
    {"%s", {0}, "(null)"},
    {"%.2s|", {0}, "(n|"},
    {"%5.2s|", {"abcd"}, "   ab|"},
    {"%-5s|", {"ab"}, "ab   |"},
    {"%05s|", {"ab"}, "   ab|"},
    {"%+s|", {"ab"}, "ab|"},
    {"%.0s|", {"ab"}, "|"},
    {"%.9s|", {"ab"}, "ab|"},
    {"%1s|", {"abc"}, "abc|"},
    {"[%s]", {""}, "[]"},
    // characters and percent ignore flags, width and precision
    {"%c", {'A'}, "A"},
    {"%5c|", {'B'}, "B|"},
    {"%-5.3c|", {'B'}, "B|"},
    {"%c", {0x141}, "A"},
    {"%%", {}, "%"},
    {"%5%|", {}, "%|"},
    {"%-05.2%|", {}, "%|"},
    {"%%%d", {7}, "%7"},
    // length modifiers take one word each
    {"%ld", {-9}, "-9"},
    {"%lld|%d", {5, 0, 7}, "5|0"},
    {"%llx", {0x10, 0x20}, "10"},
    {"%zu", {77}, "77"},
    {"%lu|%zx", {3, 0x1F}, "3|1f"},
    // unknown conversions print '%' and the character, taking nothing
    {"%q", {}, "%q"},
    {"%5.2q|", {}, "%q|"},
    {"%-08q|", {}, "%q|"},
    {"% d|", {5}, "% d|"},
    {"%#x|", {5}, "%#x|"},
    {"%hd|", {5}, "%hd|"},
    {"%f|", {5}, "%f|"},
    {"%e%g%o%n%j%t%L", {}, "%e%g%o%n%j%t%L"},
    {"%q%d", {9}, "%q9"},
    {"%*q%d", {5, 9}, "%q9"},  // a '*' already read stays consumed
    {"%lq", {}, "%q"},
    // '*' width and precision
    {"%*d|", {5, 42}, "   42|"},
    {"%*d|", {-5, 42}, "42|"},
    {"%-*d|", {4, 7}, "7   |"},
    {"%0*d|", {4, 7}, "0007|"},
    {"%.*d|", {4, 42}, "0042|"},
    {"%.*d|", {-4, 42}, "42|"},
    {"%0.*d|", {-1, 42}, "42|"},
    {"%0*.*d|", {5, -1, 42}, "00042|"},  // a negative precision is none: '0' stays on
    {"%*.*s|", {6, 2, "abcd"}, "    ab|"},
    {"%.*s|", {-1, "abcd"}, "abcd|"},
    // a directive cut short by the end of the format ends the output
    {"abc%", {}, "abc"},
    {"abc%5", {}, "abc"},
    {"abc%l", {}, "abc"},
    {"abc%ll", {}, "abc"},
    {"abc%z", {}, "abc"},
    {"abc%.", {}, "abc"},
    {"abc%.3", {}, "abc"},
    {"abc%-+0", {}, "abc"},
    {"abc%*", {4}, "abc"},
    // plain text
    {"", {}, ""},
    {"plain text", {}, "plain text"},
    {"%d%s%c%x", {1, "two", '3', 4}, "1two34"},
};

TEST(BufferEngine, FormatsEveryDirectiveForm) {
  Fixture fx;
  uint32_t buf = fx.g.alloc(256);
  for (const auto& c : kBufferCases) {
    SCOPED_TRACE(c.fmt);
    auto args = fx.call_args({buf, 256, fx.g.str(c.fmt)}, c.args);
    int32_t n = fx.g.call_i("snprintf", args);
    EXPECT_EQ(fx.g.cstr(buf), c.text);
    EXPECT_EQ(n, static_cast<int32_t>(std::string(c.text).size()));
  }
  EXPECT_TRUE(fx.writes.empty()) << "the buffer engine made a system call";
}

TEST(BufferEngine, CharacterConversionStoresAZeroByte) {
  Fixture fx;
  uint32_t buf = fx.g.alloc(8);
  fx.g.mem().write_bytes(buf, {0x55, 0x55, 0x55, 0x55});
  int32_t n = fx.g.call_i("snprintf", {buf, 8, fx.g.str("%c%c"), 0, 'A'});
  EXPECT_EQ(n, 2);
  EXPECT_EQ(fx.g.read(buf, 3), (std::vector<uint8_t>{0, 'A', 0}));
}

// 'abcde' and a padded number into buffers of every size around their length.
TEST(BufferEngine, TruncatesAtEveryBufferSize) {
  struct Text {
    const char* fmt;
    std::vector<uint32_t> args;
    std::string full;
  };
  const Text texts[] = {{"abcde", {}, "abcde"}, {"%5d", {42}, "   42"}, {"%-4s!", {0}, "(null)!"}};
  Fixture fx;
  constexpr uint8_t kUntouched = 0xEE;
  uint32_t buf = fx.g.alloc(16);
  for (const auto& t : texts) {
    for (uint32_t n = 0; n <= t.full.size() + 2; ++n) {
      SCOPED_TRACE(std::string(t.fmt) + " n=" + std::to_string(n));
      fx.g.mem().write_bytes(buf, std::vector<uint8_t>(16, kUntouched));
      std::vector<uint32_t> args = {buf, n, fx.g.str(t.fmt)};
      args.insert(args.end(), t.args.begin(), t.args.end());
      EXPECT_EQ(fx.g.call_i("snprintf", args), static_cast<int32_t>(t.full.size()));

      std::vector<uint8_t> expect(16, kUntouched);
      if (n > 0) {
        size_t kept = std::min<size_t>(n - 1, t.full.size());
        std::copy(t.full.begin(), t.full.begin() + kept, expect.begin());
        expect[kept] = 0;
      }
      EXPECT_EQ(fx.g.read(buf, 16), expect);
    }
  }
}

TEST(BufferEngine, NullBufferOrFormat) {
  Fixture fx;
  EXPECT_EQ(fx.g.call_i("snprintf", {0, 100, fx.g.str("abc%d"), 12345}), 8);
  EXPECT_EQ(fx.g.call_i("snprintf", {0, 0, fx.g.str("abc")}), 3);

  uint32_t buf = fx.g.alloc(4);
  fx.g.mem().write_bytes(buf, {'x', 'y', 'z', 0});
  EXPECT_EQ(fx.g.call_i("snprintf", {buf, 4, 0}), 0);
  EXPECT_EQ(fx.g.read(buf, 2), (std::vector<uint8_t>{0, 'y'}));
  // With a size of 0 not even the terminator is stored.
  fx.g.mem().write_bytes(buf, {'x'});
  EXPECT_EQ(fx.g.call_i("snprintf", {buf, 0, 0}), 0);
  EXPECT_EQ(fx.g.read(buf, 1)[0], 'x');
}

// va_list on i386 is the address of the argument words.
TEST(BufferEngine, ListFormsTakeAnArgumentList) {
  Fixture fx;
  uint32_t buf = fx.g.alloc(64);
  uint32_t list = fx.g.alloc(12);
  fx.g.set_u32(list, 7);
  fx.g.set_u32(list + 4, fx.g.str("seven"));
  fx.g.set_u32(list + 8, 0xBEEF);
  uint32_t fmt = fx.g.str("%d=%s/%X");

  EXPECT_EQ(fx.g.call_i("vsnprintf", {buf, 64, fmt, list}), 12);
  EXPECT_EQ(fx.g.cstr(buf), "7=seven/BEEF");
  EXPECT_EQ(fx.g.call_i("vsnprintf", {buf, 5, fmt, list}), 12);
  EXPECT_EQ(fx.g.cstr(buf), "7=se");
  fx.g.mem().write_bytes(buf, std::vector<uint8_t>(64, 0xEE));
  EXPECT_EQ(fx.g.call_i("vsprintf", {buf, fmt, list}), 12);
  EXPECT_EQ(fx.g.cstr(buf), "7=seven/BEEF");
}

// sprintf and vsprintf behave as a buffer of 65536 bytes.
TEST(BufferEngine, SprintfStoresAtMost65535Characters) {
  Fixture fx;
  constexpr uint32_t kWidth = 70000;
  uint32_t buf = fx.g.alloc(kWidth + 8);
  fx.g.mem().write_bytes(buf, std::vector<uint8_t>(kWidth + 8, 0xEE));
  EXPECT_EQ(fx.g.call_i("sprintf", {buf, fx.g.str("%70000s"), fx.g.str("x")}),
            static_cast<int32_t>(kWidth));
  auto stored = fx.g.read(buf, kWidth + 1);
  EXPECT_EQ(stored[65534], ' ');
  EXPECT_EQ(stored[65535], 0);
  EXPECT_EQ(stored[65536], 0xEE);

  // The same limit through an argument list.
  uint32_t list = fx.g.alloc(4);
  fx.g.set_u32(list, fx.g.str("y"));
  fx.g.mem().write_bytes(buf, std::vector<uint8_t>(kWidth + 8, 0xEE));
  EXPECT_EQ(fx.g.call_i("vsprintf", {buf, fx.g.str("%70000s"), list}),
            static_cast<int32_t>(kWidth));
  stored = fx.g.read(buf, kWidth + 1);
  EXPECT_EQ(stored[65535], 0);
  EXPECT_EQ(stored[65536], 0xEE);

  EXPECT_EQ(fx.g.call_i("sprintf", {buf, fx.g.str("<%s>"), fx.g.str("ok")}), 4);
  EXPECT_EQ(fx.g.cstr(buf), "<ok>");
}

TEST(BufferEngine, RenderUnsignedDigits) {
  struct Case {
    uint32_t value, base;
    int upper;
    const char* digits;
  };
  // clang-format off
  const Case cases[] = {
      {0, 10, 0, "0"},           {0, 16, 1, "0"},
      {7, 10, 0, "7"},           {10, 10, 0, "10"},
      {4294967295u, 10, 0, "4294967295"},
      {0xABCDEF01u, 16, 0, "abcdef01"}, {0xABCDEF01u, 16, 1, "ABCDEF01"},
      {0x10, 16, 0, "10"},       {0xFFFFFFFFu, 16, 1, "FFFFFFFF"},
  };
  // clang-format on
  Fixture fx;
  uint32_t digits = fx.g.alloc(16);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits);
    uint32_t n = fx.g.call("snbuf_render_unsigned",
                           {digits, c.value, c.base, static_cast<uint32_t>(c.upper)});
    ASSERT_EQ(n, std::string(c.digits).size());
    auto got = fx.g.read(digits, n);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.digits);
  }
}

// Where the engine keeps the POSIX meaning, it must agree with the host's
// snprintf: every combination of flags, width, precision, conversion and a
// spread of values (except 0 with precision 0, which prints "0" here).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
TEST(BufferEngine, AgreesWithHostOnIntegersAndTexts) {
  const char* flags[] = {"", "-", "0", "+", "-0", "0+", "+-", "0-+", "00", "++"};
  const char* widths[] = {"", "1", "4", "11"};
  const char* precisions[] = {"", ".0", ".1", ".4", ".11"};
  const char convs[] = {'d', 'i', 'u', 'x', 'X'};
  const uint32_t values[] = {0,          1,          9,          42,         255,
                             0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFD6, 123456789};
  const char* texts[] = {"", "a", "abcdef"};

  Fixture fx;
  uint32_t buf = fx.g.alloc(64);
  uint32_t fmt_addr = fx.g.alloc(32);
  uint32_t text_addr[3];
  for (int i = 0; i < 3; ++i) text_addr[i] = fx.g.str(texts[i]);

  auto check = [&](const std::string& fmt, uint32_t word, const std::string& expect) {
    fx.g.mem().write(fmt_addr, fmt.c_str(), static_cast<uint32_t>(fmt.size() + 1));
    int32_t n = fx.g.call_i("snprintf", {buf, 64, fmt_addr, word});
    EXPECT_EQ(fx.g.cstr(buf), expect) << "format " << fmt << " word " << word;
    EXPECT_EQ(n, static_cast<int32_t>(expect.size())) << "format " << fmt;
  };

  char host[64];
  for (const char* f : flags)
    for (const char* w : widths)
      for (const char* p : precisions) {
        for (char conv : convs)
          for (uint32_t v : values) {
            if (v == 0 && std::string(p) == ".0") continue;
            std::string fmt = std::string("%") + f + w + p + conv;
            if (conv == 'd' || conv == 'i')
              std::snprintf(host, sizeof host, fmt.c_str(), static_cast<int>(v));
            else
              std::snprintf(host, sizeof host, fmt.c_str(), v);
            check(fmt, v, host);
          }
        // Texts: the '0' and '+' flags are not given a meaning by POSIX.
        if (std::string(f) != "" && std::string(f) != "-") continue;
        for (int i = 0; i < 3; ++i) {
          std::string fmt = std::string("%") + f + w + p + 's';
          std::snprintf(host, sizeof host, fmt.c_str(), texts[i]);
          check(fmt, text_addr[i], host);
        }
      }
}
#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------
// Stream engine
// ---------------------------------------------------------------------------

struct StreamCase {
  const char* fmt;
  std::vector<Arg> args;
  std::vector<std::string> pieces;  // one entry per write
  int32_t result;
};

const StreamCase kStreamCases[] = {
    // integers: spaces, '-', zeros each a write of their own, digits in one
    {"%d", {-42}, {"-", "42"}, 3},
    {"%i", {0}, {"0"}, 1},
    {"%d", {static_cast<int>(0x80000000u)}, {"-", "2147483648"}, 11},
    {"%u", {-1}, {"4294967295"}, 10},
    {"%x", {static_cast<int>(0xDEADBEEFu)}, {"deadbeef"}, 8},
    {"%5d|", {-42}, {" ", " ", "-", "42", "|"}, 6},
    {"%05d|", {42}, {" ", " ", " ", "42", "|"}, 6},  // the leading 0 is a digit
    {"%.3d|", {0}, {"0", "0", "0", "|"}, 4},
    {"%.0d|", {0}, {"0", "|"}, 2},
    {"%5.3d|", {-4}, {" ", "-", "0", "0", "4", "|"}, 6},
    {"%2d", {12345}, {"12345"}, 5},
    {"%.*d|", {4, 42}, {"0", "0", "42", "|"}, 5},
    {"%.*d|", {-4, 42}, {"42", "|"}, 3},
    {"%*d|", {4, 42}, {" ", " ", "42", "|"}, 5},
    {"%*d|", {-4, 42}, {"42", "|"}, 3},
    {"%*.*x|", {6, 3, 0xA}, {" ", " ", " ", "0", "0", "a", "|"}, 7},
    // 'l' means nothing, 'll' takes two words, low first
    {"%ld|", {-7}, {"-", "7", "|"}, 3},
    {"%lld|", {-5, -1}, {"-", "5", "|"}, 3},
    {"%llu|", {-1, -1}, {"18446744073709551615", "|"}, 21},
    {"%llx|", {-1, -1}, {"ffffffffffffffff", "|"}, 17},
    {"%lli|", {0, static_cast<int>(0x80000000u)}, {"-", "9223372036854775808", "|"}, 21},
    {"%llu", {static_cast<int>(0xE76A2483u), 0x11DB9}, {"314159265358979"}, 15},
    {"%lld %d", {5, 0, 7}, {"5", " ", "7"}, 3},
    {"%.6llx", {0xABC, 0}, {"0", "0", "0", "abc"}, 6},
    // pointers: "0x" counts towards the width, a precision pads the digits
    {"%p", {0}, {"0", "x", "0"}, 3},
    {"%10p|", {0xABC}, {" ", " ", " ", " ", " ", "0", "x", "abc", "|"}, 11},
    {"%.6p|", {0xABC}, {"0", "x", "0", "0", "0", "abc", "|"}, 9},
    {"%10.6p|", {0xABC}, {" ", " ", "0", "x", "0", "0", "0", "abc", "|"}, 11},
    {"%llp", {0x23456789, 0x1}, {"0", "x", "123456789"}, 11},
    // texts in one write after their padding
    {"%5s|", {"ab"}, {" ", " ", " ", "ab", "|"}, 6},
    {"%.2s|", {"abcd"}, {"ab", "|"}, 3},
    {"%3.1s", {0}, {" ", " ", "("}, 3},
    {"%s", {0}, {"(null)"}, 6},
    {"<%s>", {""}, {"<", "", ">"}, 2},
    // characters and percent ignore width and precision
    {"x%c", {'A'}, {"x", "A"}, 2},
    {"x%5c|", {'A'}, {"x", "A", "|"}, 3},
    {"x%c", {0x142}, {"x", "B"}, 2},
    {"x%c|", {0x100}, {"x", std::string(1, '\0'), "|"}, 3},
    {"%5%|", {}, {"%", "|"}, 2},
    // no flags, no 'z', no 'X': each is an unknown conversion
    {"%-5d|", {}, {"%", "-", "5", "d", "|"}, 5},
    {"%+d", {}, {"%", "+", "d"}, 3},
    {"%+d%d", {8}, {"%", "+", "d", "8"}, 4},
    {"%X", {255}, {"%", "X"}, 2},
    {"%zu", {3}, {"%", "z", "u"}, 3},
    {"%0*d", {3}, {"%", "*", "d"}, 3},  // '*' only right after the '%'
    {"%*q%d", {5, 6}, {"%", "q", "6"}, 3},
    {"%5.2f", {}, {"%", "f"}, 2},
    {"%lq", {}, {"%", "q"}, 2},
    {"%llX|", {}, {"%", "X", "|"}, 3},
    // a directive cut short ends the output
    {"abc%", {}, {"a", "b", "c"}, 3},
    {"abc%5", {}, {"a", "b", "c"}, 3},
    {"abc%l", {}, {"a", "b", "c"}, 3},
    {"abc%ll", {}, {"a", "b", "c"}, 3},
    {"abc%.", {}, {"a", "b", "c"}, 3},
    {"abc%*", {1}, {"a", "b", "c"}, 3},
    {"", {}, {}, 0},
};

// On the standard output every piece is a write on descriptor 1, except
// that an empty text makes no system call.
std::vector<std::string> without_empty(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  for (const auto& p : pieces)
    if (!p.empty()) out.push_back(p);
  return out;
}

TEST(StreamEngine, WritesEachPieceOnItsOwn) {
  Fixture fx;
  for (const auto& c : kStreamCases) {
    SCOPED_TRACE(c.fmt);
    fx.writes.clear();
    auto args = fx.call_args({fx.g.str(c.fmt)}, c.args);
    EXPECT_EQ(fx.g.call_i("printf", args), c.result);
    EXPECT_EQ(fx.pieces(), without_empty(c.pieces));
    for (const Write& w : fx.writes) EXPECT_EQ(w.fd, 1u);
  }
}

// The same formats on a memory stream: no console escape, same bytes.
TEST(StreamEngine, MemoryStreamReceivesTheSameBytes) {
  Fixture fx;
  for (const auto& c : kStreamCases) {
    SCOPED_TRACE(c.fmt);
    auto m = fx.memstream();
    auto args = fx.call_args({m.f, fx.g.str(c.fmt)}, c.args);
    EXPECT_EQ(fx.g.call_i("fprintf", args), c.result);
    std::string expect;
    for (const auto& p : c.pieces) expect += p;
    EXPECT_EQ(fx.g.u32(m.size_loc), expect.size());
    if (!expect.empty()) {
      auto got = fx.g.read(fx.g.u32(m.buf_loc), static_cast<uint32_t>(expect.size()));
      EXPECT_EQ(std::string(got.begin(), got.end()), expect);
    }
    EXPECT_TRUE(fx.writes.empty());
  }
}

TEST(StreamEngine, ConsoleEscapeOnDescriptorOne) {
  struct Case {
    const char* fmt;
    std::vector<Arg> args;
    std::vector<std::string> pieces;
    int32_t result;
  };
  const Case cases[] = {
      {"%c", {1, 2, 3}, {"\xFF\x01\x02\x03"}, 0},
      {"%cABC%d", {1, 2, 3, 9}, {"\xFF\x01\x02\x03", "A", "B", "C", "9"}, 4},
      {"%c%c", {0x141, 0x242, 0x7F, 'z'}, {"\xFF\x41\x42\x7F", "z"}, 1},
      {"%c%s", {7, 8, 9, "text"}, {"\xFF\x07\x08\x09", "text"}, 4},
      {"%cx", {0xFF, 0x80, 0xFE}, {"\xFF\xFF\x80\xFE", "x"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    for (const char* stream : {"stdout", "stderr"}) {
      SCOPED_TRACE(stream);
      Fixture fx;
      auto args = fx.call_args({fx.g.u32_at(stream), fx.g.str(c.fmt)}, c.args);
      EXPECT_EQ(fx.g.call_i("fprintf", args), c.result);
      EXPECT_EQ(fx.pieces(), c.pieces);
    }
  }
}

TEST(StreamEngine, NoEscapeOffTheConsole) {
  Fixture fx;
  auto m = fx.memstream();
  EXPECT_EQ(fx.g.call_i("fprintf", {m.f, fx.g.str("%c|"), 'A', 'B', 'C'}), 2);
  EXPECT_EQ(fx.g.cstr(fx.g.u32(m.buf_loc)), "A|");

  // printf follows the stdout pointer to another stream.
  fx.g.set_u32(fx.g.sym("stdout"), m.f);
  EXPECT_EQ(fx.g.call_i("printf", {fx.g.str("%c%d"), 'C', 5}), 2);
  EXPECT_EQ(fx.g.cstr(fx.g.u32(m.buf_loc)), "A|C5");
  EXPECT_TRUE(fx.writes.empty());
}

TEST(StreamEngine, FailsOnStreamsThatTakeNoWrites) {
  Fixture fx;
  uint32_t in = fx.g.u32_at("stdin");
  EXPECT_EQ(fx.g.call_i("fprintf", {in, fx.g.str("x")}), kFail);
  EXPECT_EQ(fx.g.call_i("fprintf", {in, fx.g.str("%d"), 5}), kFail);
  EXPECT_EQ(fx.g.call_i("fprintf", {in, fx.g.str("%c"), 1, 2, 3}), kFail);
  EXPECT_EQ(fx.g.call_i("fprintf", {in, fx.g.str("")}), 0);
  // Output that comes to no bytes at all makes no write, so nothing fails.
  EXPECT_EQ(fx.g.call_i("fprintf", {in, fx.g.str("%s"), fx.g.str("")}), 0);
  EXPECT_EQ(fx.g.call_i("fprintf", {in, fx.g.str("%.0s"), fx.g.str("abc")}), 0);
  EXPECT_EQ(fx.g.call_i("fprintf", {0, fx.g.str("x")}), kFail);
  EXPECT_EQ(fx.g.call_i("fprintf", {fx.g.u32_at("stdout"), 0}), kFail);
  EXPECT_EQ(fx.g.call_i("printf", {0}), kFail);
  EXPECT_TRUE(fx.writes.empty());
}

// The k-th write failing ends the output with -1 after exactly k+1 writes,
// for every k in a format that uses every kind of piece.
TEST(StreamEngine, FirstFailedWriteEndsWithMinusOne) {
  const char* fmt = "a%3d%s%p%q";
  const std::vector<std::string> all = {"a", " ", "-", "7", "str", "0", "x", "1f", "%", "q"};
  for (size_t k = 0; k <= all.size(); ++k) {
    SCOPED_TRACE(k);
    Fixture fx;
    fx.fail_from = k;
    int32_t n =
        fx.g.call_i("printf", {fx.g.str(fmt), static_cast<uint32_t>(-7), fx.g.str("str"), 0x1F});
    if (k == all.size()) {
      EXPECT_EQ(n, 13);
      EXPECT_EQ(fx.pieces(), all);
    } else {
      EXPECT_EQ(n, kFail);
      EXPECT_EQ(fx.pieces(), std::vector<std::string>(all.begin(), all.begin() + k + 1));
    }
  }
}

TEST(StreamEngine, FailedConsoleEscapeIsAFailure) {
  Fixture fx;
  fx.fail_from = 0;
  EXPECT_EQ(fx.g.call_i("printf", {fx.g.str("%cabc"), 1, 2, 3}), kFail);
  EXPECT_EQ(fx.writes.size(), 1u);
}

TEST(StreamEngine, ListFormTakesAnArgumentList) {
  Fixture fx;
  uint32_t list = fx.g.alloc(12);
  fx.g.set_u32(list, 5);  // a 64-bit 5, low word first
  fx.g.set_u32(list + 4, 0);
  fx.g.set_u32(list + 8, 9);
  EXPECT_EQ(fx.g.call_i("vfprintf", {fx.g.u32_at("stdout"), fx.g.str("%lld/%d"), list}), 3);
  EXPECT_EQ(fx.joined(), "5/9");
}

}  // namespace
