// ctest-labels: guest
// The scanf family on the guest: vsscanf/sscanf by what they store and
// count, fscanf through a scripted descriptor, byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stdio_fixture.h"

namespace {

using namespace stdio_test;

constexpr uint8_t kUntouched = 0xA5;
constexpr uint32_t kSlot = 512;  // bytes of every destination

// What one destination should hold after the scan.
struct Out {
  char kind;  // 'd' a 32-bit word, 's' a text, 'c' one byte, '0' a null destination
  uint32_t word = 0;
  std::string text;
  bool stored = true;
};
Out I(uint32_t v) { return {'d', v, "", true}; }
Out S(std::string t) { return {'s', 0, std::move(t), true}; }
Out C(char c) { return {'c', static_cast<uint8_t>(c), "", true}; }
Out NoI() { return {'d', 0, "", false}; }
Out NoS() { return {'s', 0, "", false}; }
Out NoC() { return {'c', 0, "", false}; }
Out Null() { return {'0', 0, "", false}; }

// A runtime image with one fresh, sentinel-filled slot per destination.
struct Fixture : StdioGuest {
  std::vector<uint32_t> destinations(const std::vector<Out>& outs) {
    std::vector<uint32_t> addrs;
    for (const Out& o : outs) {
      if (o.kind == '0') {
        addrs.push_back(0);
        continue;
      }
      uint32_t a = g.alloc(kSlot);
      g.mem().write_bytes(a, std::vector<uint8_t>(kSlot, kUntouched));
      addrs.push_back(a);
    }
    return addrs;
  }

  void check(const std::vector<Out>& outs, const std::vector<uint32_t>& addrs) {
    for (size_t i = 0; i < outs.size(); ++i) {
      SCOPED_TRACE("destination " + std::to_string(i));
      const Out& o = outs[i];
      if (o.kind == '0') continue;
      if (!o.stored) {
        EXPECT_EQ(g.read(addrs[i], 8), std::vector<uint8_t>(8, kUntouched));
      } else if (o.kind == 'd') {
        EXPECT_EQ(g.u32(addrs[i]), o.word);
      } else if (o.kind == 'c') {
        auto b = g.read(addrs[i], 2);
        EXPECT_EQ(b[0], o.word);
        EXPECT_EQ(b[1], kUntouched) << "stored more than one byte";
      } else {
        auto b = g.read(addrs[i], static_cast<uint32_t>(o.text.size() + 2));
        EXPECT_EQ(std::string(b.begin(), b.begin() + o.text.size()), o.text);
        EXPECT_EQ(b[o.text.size()], 0);
        EXPECT_EQ(b[o.text.size() + 1], kUntouched);
      }
    }
  }
};

struct ScanCase {
  std::string input;
  const char* fmt;
  int32_t result;
  std::vector<Out> outs;
};

const std::string kCr = "\r";

const ScanCase kScanCases[] = {
    // integers skip spaces and tabs, but not newlines
    {"  \t 42", "%d", 1, {I(42)}},
    {"+42", "%d", 1, {I(42)}},
    {"-42x", "%d", 1, {I(static_cast<uint32_t>(-42))}},
    {"\n42", "%d", 0, {NoI()}},
    {"\n42", " %d", 1, {I(42)}},
    {"\r42", "%d", 0, {NoI()}},
    {"-", "%d", 0, {NoI()}},
    {"+x", "%d", 0, {NoI()}},
    {"abc", "%d", 0, {NoI()}},
    {"", "%d", 0, {NoI()}},
    {"12 34", "%d %d", 2, {I(12), I(34)}},
    {"12 34", "%d%d", 2, {I(12), I(34)}},
    {"12;34", "%d,%d", 1, {I(12), NoI()}},
    {"12,34", "%d,%d", 2, {I(12), I(34)}},
    // wrapping arithmetic
    {"99999999999", "%d", 1, {I(1215752191)}},
    {"-2147483648", "%d", 1, {I(0x80000000u)}},
    {"4294967296", "%d", 1, {I(0)}},
    {"4294967295", "%u", 1, {I(0xFFFFFFFFu)}},
    {"4294967297", "%u", 1, {I(1)}},
    {"-4294967295", "%d", 1, {I(1)}},
    // unsigned takes no sign
    {"-5", "%u", 0, {NoI()}},
    {"+5", "%u", 0, {NoI()}},
    {" \t7", "%u", 1, {I(7)}},
    // hexadecimal
    {"ff", "%x", 1, {I(255)}},
    {"FF", "%X", 1, {I(255)}},
    {"aBcD", "%x", 1, {I(0xABCD)}},
    {"0x1f", "%x", 1, {I(0)}},
    {"0x1f", "%x%c", 2, {I(0), C('x')}},
    {"-ff", "%x", 1, {I(static_cast<uint32_t>(-255))}},
    {"g", "%x", 0, {NoI()}},
    {"123456789", "%x", 1, {I(0x23456789)}},  // wraps past eight digits
    // %i picks its base after the sign
    {"0x1f", "%i", 1, {I(31)}},
    {"0X1F", "%i", 1, {I(31)}},
    {"017", "%i", 1, {I(15)}},
    {"019", "%i", 1, {I(1)}},
    {"019", "%i%d", 2, {I(1), I(9)}},
    {"0", "%i", 1, {I(0)}},
    {"-0x10", "%i", 1, {I(static_cast<uint32_t>(-16))}},
    {"+077", "%i", 1, {I(63)}},
    {"-12", "%i", 1, {I(static_cast<uint32_t>(-12))}},
    {"0xg", "%i", 0, {NoI()}},
    {"0x", "%i", 0, {NoI()}},
    // words
    {"hello world", "%s %s", 2, {S("hello"), S("world")}},
    {"hello world", "%s%s", 2, {S("hello"), S("world")}},
    {"\nabc", "%s", 1, {S("")}},
    {"ab\ncd", "%s%c", 2, {S("ab"), C('\n')}},
    {"a" + kCr + "b c", "%s", 1, {S("a\rb")}},
    {"\t word\tx", "%s", 1, {S("word")}},
    {"", "%s", 0, {NoS()}},
    {" \t ", "%s", 0, {NoS()}},
    {"ab cd", "%*s %s", 1, {S("cd"), NoS()}},
    {"ab cd", "%s %s", 1, {Null(), S("cd")}},  // a null word destination is read past
    // characters take the current byte, whatever it is
    {" abc", "%c", 1, {C(' ')}},
    {"\n", "%c", 1, {C('\n')}},
    {"ab", "%*c%c", 1, {C('b'), NoC()}},
    {"abc", "%5c%c", 2, {C('a'), C('b')}},
    {"", "%c", 0, {NoC()}},
    // percent
    {"5%", "%d%%", 1, {I(5)}},
    {"5%6", "%d%%%d", 2, {I(5), I(6)}},
    {" %", "%%", 0, {}},
    {"x", "%%%d", 0, {NoI()}},
    {"5x6", "%d%%%d", 1, {I(5), NoI()}},
    // widths are read and ignored
    {"12", "%5d", 1, {I(12)}},
    {"123456", "%3d", 1, {I(123456)}},
    {"ab cd", "%1s %1s", 2, {S("ab"), S("cd")}},
    {"1 2", "%*3d %d", 1, {I(2)}},
    // no length modifiers, no floating point
    {"5", "%ld", 0, {NoI()}},
    {"5", "%hd", 0, {NoI()}},
    {"5", "%lld", 0, {NoI()}},
    {"1.5", "%f", 0, {NoI()}},
    {"5 6", "%d %q %d", 1, {I(5), NoI()}},
    {"5", "%d%", 1, {I(5)}},
    // literal bytes and format white space
    {"abc", "abc", 0, {}},
    {"abd5", "abc%d", 0, {NoI()}},
    {"x5", "x %d", 1, {I(5)}},
    {"x \t\n\n 5", "x %d", 1, {I(5)}},
    {"1\t\n 2", "%d\n%d", 2, {I(1), I(2)}},
    {"1 2", "%d \t\n %d", 2, {I(1), I(2)}},
    {"1" + kCr + "2", "%d %d", 1, {I(1), NoI()}},
    {"ab", "a b", 0, {}},
    {"a", "ab%d", 0, {NoI()}},
    {"7;", "%d;x%d", 1, {I(7), NoI()}},
};

TEST(Sscanf, ScansByTheFormat) {
  Fixture fx;
  for (const auto& c : kScanCases) {
    SCOPED_TRACE(std::string("input '") + c.input + "' format '" + c.fmt + "'");
    auto dest = fx.destinations(c.outs);
    std::vector<uint32_t> args = {fx.g.str(c.input), fx.g.str(c.fmt)};
    args.insert(args.end(), dest.begin(), dest.end());
    EXPECT_EQ(fx.g.call_i("sscanf", args), c.result);
    fx.check(c.outs, dest);
  }
}

// Stored values stay stored when a later conversion fails.
TEST(Sscanf, KeepsWhatWasStoredBeforeAMismatch) {
  Fixture fx;
  std::vector<Out> outs = {I(1), S("two"), C('3'), NoI()};
  auto dest = fx.destinations(outs);
  std::vector<uint32_t> args = {fx.g.str("1 two 3 x"), fx.g.str("%d %s %c %d")};
  args.insert(args.end(), dest.begin(), dest.end());
  EXPECT_EQ(fx.g.call_i("sscanf", args), 3);
  fx.check(outs, dest);
}

// va_list on i386 is the address of the destination words.
TEST(Sscanf, ListFormTakesAnArgumentList) {
  Fixture fx;
  std::vector<Out> outs = {I(0x1F), S("ok")};
  auto dest = fx.destinations(outs);
  uint32_t list = fx.g.alloc(8);
  fx.g.set_u32(list, dest[0]);
  fx.g.set_u32(list + 4, dest[1]);
  EXPECT_EQ(fx.g.call_i("vsscanf", {fx.g.str("0x1f ok"), fx.g.str("%i %s"), list}), 2);
  fx.check(outs, dest);
}

// ---------------------------------------------------------------------------
// fscanf: one word from a descriptor
// ---------------------------------------------------------------------------

struct FscanfCase {
  std::string input;
  int32_t at_end;  // what read returns once the bytes are used up
  const char* fmt;
  int32_t result;
  std::vector<Out> outs;
  size_t consumed;  // bytes taken from the descriptor
  bool eof;
};

const FscanfCase kFscanfCases[] = {
    {"42 43", 0, "%d", 1, {I(42)}, 3, false},
    {"42\n43", 0, "%d %d", 1, {I(42), NoI()}, 3, false},
    {"12 34", 0, "%d %d", 1, {I(12), NoI()}, 3, false},
    {"12,34\n", 0, "%d,%d", 2, {I(12), I(34)}, 6, false},
    {"\r\n\t 7\rx", 0, "%d", 1, {I(7)}, 6, false},
    {"a\rb", 0, "%s", 1, {S("a")}, 2, false},
    {"abc", 0, "%s", 1, {S("abc")}, 3, true},
    {"abc", -5, "%s", 1, {S("abc")}, 3, true},
    {"xyz", 0, "%d", 0, {NoI()}, 3, true},
    {"   ", 0, "%d", kFail, {NoI()}, 3, true},
    {"", 0, "%s", kFail, {NoS()}, 0, true},
    {"\n\n", -1, "%s", kFail, {NoS()}, 2, true},
};

TEST(Fscanf, ReadsOneWordByteByByte) {
  for (const auto& c : kFscanfCases) {
    SCOPED_TRACE("input '" + c.input + "' format '" + c.fmt + "'");
    Fixture fx;
    ScriptedInput in(c.input, c.at_end);
    in.attach(fx.g);
    uint32_t f = fx.descriptor_stream(6, 100);
    auto dest = fx.destinations(c.outs);
    std::vector<uint32_t> args = {f, fx.g.str(c.fmt)};
    args.insert(args.end(), dest.begin(), dest.end());

    EXPECT_EQ(fx.g.call_i("fscanf", args), c.result);
    fx.check(c.outs, dest);
    EXPECT_EQ(in.next, c.consumed);
    EXPECT_EQ(fx.g.u32(f + kPos), 100 + c.consumed);
    EXPECT_EQ(fx.g.u32(f + kEof), c.eof ? 1u : 0u);
    // One read per byte taken, and one more only when the input ran out.
    for (const auto& r : in.reads) EXPECT_EQ(r.slot[2], 1u);
    EXPECT_EQ(in.reads.size(), c.consumed + (c.eof ? 1 : 0));
    for (const auto& r : fx.g.calls(kSysRead)) EXPECT_EQ(r.slot[0], 6u);
  }
}

TEST(Fscanf, SuccessiveCallsReadSuccessiveWords) {
  Fixture fx;
  ScriptedInput in("  10 -20\t0x30");
  in.attach(fx.g);
  uint32_t f = fx.descriptor_stream(6);
  uint32_t v = fx.g.alloc(4);
  uint32_t fmt = fx.g.str("%i");
  const int32_t expect[] = {10, -20, 0x30};
  for (int32_t e : expect) {
    EXPECT_EQ(fx.g.call_i("fscanf", {f, fmt, v}), 1);
    EXPECT_EQ(static_cast<int32_t>(fx.g.u32(v)), e);
  }
  EXPECT_EQ(fx.g.u32(f + kEof), 1u);
  EXPECT_EQ(fx.g.call_i("fscanf", {f, fmt, v}), kFail);
}

// Only 255 bytes of a long word are kept; the rest is read and dropped.
TEST(Fscanf, LongWordKeeps255Bytes) {
  Fixture fx;
  std::string word;
  for (int i = 0; i < 300; ++i) word += static_cast<char>('a' + i % 26);
  ScriptedInput in(word + " next");
  in.attach(fx.g);
  uint32_t f = fx.descriptor_stream(6);
  std::vector<Out> outs = {S(word.substr(0, 255))};
  auto dest = fx.destinations(outs);
  EXPECT_EQ(fx.g.call_i("fscanf", {f, fx.g.str("%s"), dest[0]}), 1);
  fx.check(outs, dest);
  EXPECT_EQ(in.next, 301u);
  EXPECT_EQ(fx.g.u32(f + kPos), 301u);
  EXPECT_EQ(fx.g.u32(f + kEof), 0u);
}

TEST(Fscanf, RefusesWhatIsNotADescriptorStream) {
  Fixture fx;
  ScriptedInput in("42 ");
  in.attach(fx.g);
  uint32_t v = fx.g.alloc(4);
  uint32_t fmt = fx.g.str("%d");

  uint32_t mem = fx.memstream().f;
  ASSERT_NE(mem, 0u);
  uint32_t deferred = fx.g.call("fopen", {fx.g.str("/out.txt"), fx.g.str("w")});
  ASSERT_NE(deferred, 0u);
  for (uint32_t f : {mem, deferred, 0u}) EXPECT_EQ(fx.g.call_i("fscanf", {f, fmt, v}), kFail);
  EXPECT_EQ(fx.g.call_i("fscanf", {fx.descriptor_stream(6), 0, v}), kFail);
  EXPECT_TRUE(in.reads.empty());
}

// fscanf on stdin reads descriptor 0.
TEST(Fscanf, StandardInputIsDescriptorZero) {
  Fixture fx;
  ScriptedInput in("77\n");
  in.attach(fx.g);
  uint32_t v = fx.g.alloc(4);
  EXPECT_EQ(fx.g.call_i("fscanf", {fx.g.u32_at("stdin"), fx.g.str("%d"), v}), 1);
  EXPECT_EQ(fx.g.u32(v), 77u);
  for (const auto& r : fx.g.calls(kSysRead)) EXPECT_EQ(r.slot[0], 0u);
}

}  // namespace
