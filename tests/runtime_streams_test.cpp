// ctest-labels: guest
// Streams on the guest: the write path, the standard streams, files opened
// for reading and for deferred writing, memory streams, block and byte I/O,
// positioning. System calls are scripted and recorded through the kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stdio_fixture.h"

namespace {

using namespace stdio_test;

constexpr uint32_t kSysOpen = 4, kSysClose = 5, kSysWritefile = 21, kSysLseek = 110;
constexpr uint32_t kHeapSize = 0x100000;

// A runtime image whose descriptor writes are recorded.
struct Fixture : StdioGuest, WriteLog {
  Fixture() { attach(g); }

  uint32_t field(uint32_t f, uint32_t offset) const { return g.u32(f + offset); }
  std::string text_at(uint32_t addr, uint32_t n) const {
    auto b = g.read(addr, n);
    return std::string(b.begin(), b.end());
  }

  int32_t put_bytes(uint32_t f, const std::string& bytes) {
    uint32_t src = g.alloc(static_cast<uint32_t>(bytes.size() + 1));
    g.mem().write(src, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return g.call_i("file_write_bytes", {f, src, static_cast<uint32_t>(bytes.size())});
  }

  // Leaves exactly `room` bytes of the heap arena unused.
  void exhaust_heap(uint32_t room) { g.set_u32(g.sym("g_heap_used"), kHeapSize - room); }
};

// ---------------------------------------------------------------------------
// puts and the other writers
// ---------------------------------------------------------------------------

TEST(Puts, WritesTheTextThenTheNewline) {
  struct Case {
    const char* text;  // null: a null text
    uint32_t take;
    std::vector<std::string> writes;
    int32_t result;
  };
  const Case cases[] = {
      {"abc", 0, {"abc", "\n"}, 0},
      {"", 0, {"\n"}, 0},
      {nullptr, 0, {}, kFail},
      {"abcde", 2, {"ab", "cd", "e", "\n"}, 0},  // the rest the kernel left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    Fixture fx;
    fx.take = c.take;
    uint32_t text = c.text ? fx.g.str(c.text) : 0;
    EXPECT_EQ(fx.g.call_i("puts", {text}), c.result);
    std::vector<Write> expect;
    for (const auto& w : c.writes) expect.push_back({1, w});
    EXPECT_EQ(fx.writes, expect);
  }
}

TEST(Puts, PassesTheTextItselfToTheKernel) {
  Fixture fx;
  uint32_t text = fx.g.str("abc");
  EXPECT_EQ(fx.g.call_i("puts", {text}), 0);
  auto calls = fx.g.calls(kSysWrite);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].slot[0], 1u);
  EXPECT_EQ(calls[0].slot[1], text);
  EXPECT_EQ(calls[0].slot[2], 3u);
  EXPECT_EQ(calls[1].slot[0], 1u);
  EXPECT_EQ(calls[1].slot[2], 1u);
}

TEST(Puts, FailedWriteGivesMinusOne) {
  for (size_t fail_from : {0u, 1u}) {
    SCOPED_TRACE(fail_from);
    Fixture fx;
    fx.fail_from = fail_from;
    EXPECT_EQ(fx.g.call_i("puts", {fx.g.str("abc")}), kFail);
    // No newline after a failed text.
    EXPECT_EQ(fx.writes.size(), fail_from + 1);
  }
  Fixture fx;
  fx.g.kernel().override_call(kSysWrite, [](Kernel&, const SyscallArgs&) { return 0; });
  EXPECT_EQ(fx.g.call_i("puts", {fx.g.str("abc")}), kFail);
  EXPECT_EQ(fx.g.calls(kSysWrite).size(), 1u);
}

// More than 0x7FFFFFFF bytes go out in pieces the kernel can count, each
// starting where the last one ended.
TEST(Writers, HugeWriteGoesOutInSignedSizedPieces) {
  Fixture fx;
  std::vector<std::pair<uint32_t, uint32_t>> calls;  // address, count
  fx.g.kernel().override_call(kSysWrite, [&calls](Kernel&, const SyscallArgs& a) {
    calls.emplace_back(a.slot[1], a.slot[2]);
    return static_cast<int32_t>(a.slot[2]);
  });
  uint32_t bytes = fx.g.alloc(16);
  EXPECT_EQ(fx.g.call_i("file_write_bytes", {fx.g.u32_at("stdout"), bytes, 0x80000001u}), 0);
  const std::vector<std::pair<uint32_t, uint32_t>> expect = {{bytes, 0x7FFFFFFFu},
                                                             {bytes + 0x7FFFFFFFu, 2u}};
  EXPECT_EQ(calls, expect);
}

// Placeholders for streams in the writer table.
constexpr uint32_t OUT = 0xFEED0001, ERR = 0xFEED0002, IN = 0xFEED0003, FD7 = 0xFEED0004;

TEST(Writers, WriteOnlyToDescriptorOne) {
  struct Case {
    const char* fn;
    std::vector<Arg> args;
    std::vector<std::string> writes;
    int32_t result;
  };
  const Case cases[] = {
      {"fputs", {"text", ERR}, {"text"}, 4},
      {"fputs", {"text", OUT}, {"text"}, 4},
      {"fputs", {"x", IN}, {}, kFail},
      {"fputs", {"x", FD7}, {}, kFail},
      {"fputs", {"", OUT}, {}, 0},
      {"fputs", {"", IN}, {}, 0},  // nothing to write: the descriptor is not asked
      {"fputs", {"", 0}, {}, kFail},
      {"fputs", {0, OUT}, {}, kFail},
      {"fputc", {'x', IN}, {}, kFail},
      {"fputc", {'x', FD7}, {}, kFail},
      {"fputc", {'x', 0}, {}, kFail},
      {"fputc", {'x', ERR}, {"x"}, 'x'},
      {"fputc", {0x141, OUT}, {"A"}, 0x141},
      {"fputc", {-1, OUT}, {"\xFF"}, kFail},
      {"fputc", {0, OUT}, {std::string(1, '\0')}, 0},
      {"putchar", {'z'}, {"z"}, 'z'},
      {"putchar", {0x7FFFFF0A}, {"\n"}, 0x7FFFFF0A},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    Fixture fx;
    std::vector<uint32_t> args;
    for (const Arg& a : c.args) {
      uint32_t w = a.text ? fx.g.str(a.text) : a.word;
      if (w == OUT) w = fx.g.u32_at("stdout");
      if (w == ERR) w = fx.g.u32_at("stderr");
      if (w == IN) w = fx.g.u32_at("stdin");
      if (w == FD7) w = fx.descriptor_stream(7);
      args.push_back(w);
    }
    EXPECT_EQ(fx.g.call_i(c.fn, args), c.result);
    std::vector<Write> expect;
    for (const auto& w : c.writes) expect.push_back({1, w});
    EXPECT_EQ(fx.writes, expect);
  }
}

TEST(Writers, StandardStreamPointersAreReadAtEachCall) {
  Fixture fx;
  auto m = fx.memstream();
  fx.g.set_u32(fx.g.sym("stdout"), m.f);
  EXPECT_EQ(fx.g.call_i("puts", {fx.g.str("hi")}), 0);
  EXPECT_EQ(fx.g.call_i("putchar", {'!'}), '!');
  EXPECT_EQ(fx.g.cstr(fx.g.u32(m.buf_loc)), "hi\n!");
  EXPECT_TRUE(fx.writes.empty());

  // Pointing stdout back at the console restores descriptor writes.
  fx.g.set_u32(fx.g.sym("stdout"), fx.g.sym("g_stdout"));
  EXPECT_EQ(fx.g.call_i("puts", {fx.g.str("x")}), 0);
  EXPECT_EQ(fx.writes, (std::vector<Write>{{1, "x"}, {1, "\n"}}));
}

TEST(Writers, StandardRecords) {
  Fixture fx;
  struct Std {
    const char* pointer;
    const char* record;
    uint32_t fd;
  };
  for (const Std& s :
       {Std{"stdin", "g_stdin", 0}, Std{"stdout", "g_stdout", 1}, Std{"stderr", "g_stderr", 1}}) {
    SCOPED_TRACE(s.pointer);
    uint32_t f = fx.g.u32_at(s.pointer);
    EXPECT_EQ(f, fx.g.sym(s.record));
    EXPECT_EQ(fx.field(f, kKind), 1u);
    EXPECT_EQ(fx.field(f, kFd), s.fd);
    for (uint32_t off = kPath; off <= kEof; off += 4) EXPECT_EQ(fx.field(f, off), 0u);
  }
}

TEST(Writers, FileWriteBytesRefusals) {
  Fixture fx;
  uint32_t out = fx.g.u32_at("stdout");
  uint32_t bytes = fx.g.str("abc");
  EXPECT_EQ(fx.g.call_i("file_write_bytes", {0, bytes, 3}), kFail);
  EXPECT_EQ(fx.g.call_i("file_write_bytes", {out, 0, 3}), kFail);
  EXPECT_EQ(fx.g.call_i("file_write_bytes", {out, 0, 0}), kFail);
  EXPECT_EQ(fx.g.call_i("file_write_bytes", {out, bytes, 0}), 0);
  EXPECT_EQ(fx.g.call_i("file_write_bytes", {fx.g.u32_at("stdin"), bytes, 0}), 0);
  EXPECT_EQ(fx.g.call_i("file_write_bytes", {fx.descriptor_stream(2), bytes, 3}), kFail);
  EXPECT_TRUE(fx.writes.empty());
}

TEST(Writers, FwriteIsAllOrNothing) {
  Fixture fx;
  uint32_t out = fx.g.u32_at("stdout");
  uint32_t bytes = fx.g.str("abcdef");
  EXPECT_EQ(fx.g.call("fwrite", {bytes, 2, 3, out}), 3u);
  EXPECT_EQ(fx.writes, (std::vector<Write>{{1, "abcdef"}}));

  fx.writes.clear();
  // clang-format off
  const std::vector<std::vector<uint32_t>> refused = {
      {bytes, 0, 3, out}, {bytes, 2, 0, out}, {0, 2, 3, out}, {bytes, 2, 3, 0},
      {bytes, 0x10000, 0x10000, out},  // the product needs 33 bits
      {bytes, 0x80000001, 2, out},     // 33 bits too, wrapping to 2
  };
  // clang-format on
  for (const auto& args : refused) EXPECT_EQ(fx.g.call("fwrite", args), 0u);
  EXPECT_TRUE(fx.writes.empty());

  fx.fail_from = 0;
  EXPECT_EQ(fx.g.call("fwrite", {bytes, 1, 6, out}), 0u);
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

TEST(Fopen, StandardNamesAndRefusedModes) {
  struct Case {
    const char* path;    // null: a null path
    const char* mode;    // null: a null mode
    const char* result;  // the standard pointer returned, or null
  };
  // clang-format off
  const Case cases[] = {
      {"-", "r", "stdin"},    {"-", "rb", "stdin"},  {nullptr, "r", "stdin"},
      {"-", "w", "stdout"},   {"-", "w+", "stdout"}, {nullptr, "w", "stdout"},
      {"-", "a", nullptr},    {"-", "", nullptr},    {"-", nullptr, nullptr},
      {"/f", "a", nullptr},   {"/f", "a+", nullptr}, {"/f", "x", nullptr},
      {"/f", "", nullptr},    {"/f", nullptr, nullptr}, {"/f", "R", nullptr},
  };
  // clang-format on
  Fixture fx;
  // Redirected pointers are what "-" gives.
  fx.g.set_u32(fx.g.sym("stdin"), 0x1230);
  fx.g.set_u32(fx.g.sym("stdout"), 0x4560);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path ? c.path : "(null)") + " " + (c.mode ? c.mode : "(null)"));
    uint32_t path = c.path ? fx.g.str(c.path) : 0;
    uint32_t mode = c.mode ? fx.g.str(c.mode) : 0;
    uint32_t expect = c.result ? fx.g.u32_at(c.result) : 0;
    EXPECT_EQ(fx.g.call("fopen", {path, mode}), expect);
  }
  EXPECT_EQ(fx.g.trace_size(), 0u);
}

TEST(Fopen, ReadModeOpensTheDescriptor) {
  for (const char* mode : {"r", "r+", "rb"}) {
    SCOPED_TRACE(mode);
    Fixture fx;
    fx.g.kernel().override_call(kSysOpen, [](Kernel&, const SyscallArgs&) { return 7; });
    fx.g.kernel().override_call(kSysClose, [](Kernel&, const SyscallArgs&) { return -9; });
    uint32_t path = fx.g.str("/music/a.txt");
    uint32_t f = fx.g.call("fopen", {path, fx.g.str(mode)});
    ASSERT_NE(f, 0u);
    auto opens = fx.g.calls(kSysOpen);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].slot[0], path);
    EXPECT_EQ(opens[0].slot[1], 0u);
    EXPECT_EQ(opens[0].slot[2], 0u);
    EXPECT_EQ(fx.field(f, kKind), 1u);
    EXPECT_EQ(fx.field(f, kFd), 7u);
    for (uint32_t off = kPath; off <= kEof; off += 4) EXPECT_EQ(fx.field(f, off), 0u);

    // fclose hands back what close gave.
    EXPECT_EQ(fx.g.call_i("fclose", {f}), -9);
    auto closes = fx.g.calls(kSysClose);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].slot[0], 7u);
  }
}

TEST(Fopen, ReadModeFailures) {
  Fixture fx;
  fx.g.kernel().override_call(kSysOpen, [](Kernel&, const SyscallArgs&) { return -2; });
  EXPECT_EQ(fx.g.call("fopen", {fx.g.str("/none"), fx.g.str("r")}), 0u);
  EXPECT_TRUE(fx.g.calls(kSysClose).empty());

  // No room for the record: the descriptor is closed again.
  fx.g.kernel().override_call(kSysOpen, [](Kernel&, const SyscallArgs&) { return 8; });
  fx.g.kernel().override_call(kSysClose, [](Kernel&, const SyscallArgs&) { return 0; });
  fx.exhaust_heap(0);
  EXPECT_EQ(fx.g.call("fopen", {fx.g.str("/a"), fx.g.str("r")}), 0u);
  auto closes = fx.g.calls(kSysClose);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].slot[0], 8u);
}

struct WritefileLog {
  std::vector<std::string> paths, contents;
  int32_t result = 0;
  void attach(Guest& g) {
    g.kernel().override_call(kSysWritefile, [this](Kernel& k, const SyscallArgs& a) {
      paths.push_back(k.memory().read_cstr(a.slot[0]));
      auto b = k.memory().read(a.slot[1], a.slot[2] + 1);  // and the byte after
      contents.emplace_back(b.begin(), b.end());
      return result;
    });
  }
};

TEST(DeferredFile, WrittenWholeAtClose) {
  Fixture fx;
  WritefileLog log;
  log.attach(fx.g);
  uint32_t path = fx.g.str("/out.txt");
  uint32_t f = fx.g.call("fopen", {path, fx.g.str("wb")});
  ASSERT_NE(f, 0u);
  EXPECT_EQ(fx.field(f, kKind), 3u);
  EXPECT_NE(fx.field(f, kPath), path);  // its own copy
  EXPECT_EQ(fx.g.cstr(fx.field(f, kPath)), "/out.txt");
  EXPECT_EQ(fx.g.trace_size(), 0u);  // nothing is opened yet

  EXPECT_EQ(fx.g.call("fwrite", {fx.g.str("hel"), 1, 3, f}), 3u);
  EXPECT_EQ(fx.g.call_i("fputs", {fx.g.str("lo"), f}), 2);
  EXPECT_EQ(fx.g.trace_size(), 0u);
  // Nothing can be read back from it.
  EXPECT_EQ(fx.g.call_i("fgetc", {f}), kFail);
  EXPECT_EQ(fx.g.call("fread", {fx.g.alloc(4), 1, 4, f}), 0u);

  EXPECT_EQ(fx.g.call_i("fclose", {f}), 0);
  EXPECT_EQ(log.paths, std::vector<std::string>{"/out.txt"});
  EXPECT_EQ(log.contents, std::vector<std::string>{std::string("hello\0", 6)});
  EXPECT_EQ(fx.g.calls(kSysWritefile)[0].slot[2], 5u);
}

TEST(DeferredFile, EmptyFileIsStillWritten) {
  Fixture fx;
  WritefileLog log;
  log.attach(fx.g);
  uint32_t f = fx.g.call("fopen", {fx.g.str("/empty"), fx.g.str("w")});
  ASSERT_NE(f, 0u);
  EXPECT_EQ(fx.g.call_i("fclose", {f}), 0);
  ASSERT_EQ(log.contents.size(), 1u);
  EXPECT_EQ(log.contents[0], std::string(1, '\0'));  // an empty text
  EXPECT_EQ(fx.g.calls(kSysWritefile)[0].slot[2], 0u);
}

TEST(DeferredFile, Failures) {
  Fixture fx;
  WritefileLog log;
  log.result = -5;
  log.attach(fx.g);
  uint32_t f = fx.g.call("fopen", {fx.g.str("/x"), fx.g.str("w")});
  EXPECT_EQ(fx.g.call_i("fclose", {f}), kFail);
  EXPECT_EQ(log.paths.size(), 1u);

  // A record without a path writes nothing.
  f = fx.g.call("fopen", {fx.g.str("/y"), fx.g.str("w")});
  fx.g.set_u32(f + kPath, 0);
  EXPECT_EQ(fx.g.call_i("fclose", {f}), kFail);
  EXPECT_EQ(log.paths.size(), 1u);

  // Room for the record (48 bytes of arena) but not for the path copy.
  fx.exhaust_heap(48);
  EXPECT_EQ(fx.g.call("fopen", {fx.g.str("/z"), fx.g.str("w")}), 0u);
}

TEST(Fclose, StandardStreamsAndSmallDescriptorsStayOpen) {
  Fixture fx;
  EXPECT_EQ(fx.g.call_i("fclose", {0}), kFail);
  for (const char* s : {"stdin", "stdout", "stderr"})
    EXPECT_EQ(fx.g.call_i("fclose", {fx.g.u32_at(s)}), 0);
  EXPECT_EQ(fx.g.trace_size(), 0u);

  // A redirected pointer is a standard stream too: a deferred file behind
  // it is not written.
  WritefileLog log;
  log.attach(fx.g);
  uint32_t f = fx.g.call("fopen", {fx.g.str("/log"), fx.g.str("w")});
  fx.g.set_u32(fx.g.sym("stderr"), f);
  EXPECT_EQ(fx.g.call_i("fclose", {f}), 0);
  EXPECT_TRUE(log.paths.empty());
}

// A stream on descriptor 0, 1 or 2 leaves the descriptor open for the rest
// of the program; from 3 up, the first one a program opens, fclose closes it.
TEST(Fclose, ClosesDescriptorsFromThreeUp) {
  struct Case {
    int32_t fd;
    bool closed;
  };
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, false}, Case{3, true},
                        Case{4, true}, Case{1000, true}}) {
    SCOPED_TRACE(c.fd);
    Fixture fx;
    fx.g.kernel().override_call(kSysClose, [](Kernel&, const SyscallArgs&) { return 0; });
    EXPECT_EQ(fx.g.call_i("fclose", {fx.descriptor_stream(c.fd)}), 0);
    auto closes = fx.g.calls(kSysClose);
    ASSERT_EQ(closes.size(), c.closed ? 1u : 0u);
    if (c.closed) {
      EXPECT_EQ(closes[0].slot[0], static_cast<uint32_t>(c.fd));
    }
  }
}

// ---------------------------------------------------------------------------
// Memory streams
// ---------------------------------------------------------------------------

TEST(Memstream, PublishesBufferAndLength) {
  Fixture fx;
  auto m = fx.memstream();
  ASSERT_NE(m.f, 0u);
  EXPECT_EQ(fx.field(m.f, kKind), 2u);
  EXPECT_EQ(fx.field(m.f, kOutBuf), m.buf_loc);
  EXPECT_EQ(fx.field(m.f, kOutSize), m.size_loc);
  EXPECT_EQ(fx.g.u32(m.buf_loc), 0u);
  EXPECT_EQ(fx.g.u32(m.size_loc), 0u);

  EXPECT_EQ(fx.put_bytes(m.f, ""), 0);  // nothing written: still no buffer
  EXPECT_EQ(fx.g.u32(m.buf_loc), 0u);
  EXPECT_EQ(fx.g.u32(m.size_loc), 0u);
  EXPECT_EQ(fx.field(m.f, kData), 0u);

  EXPECT_EQ(fx.put_bytes(m.f, "ab"), 0);
  uint32_t data = fx.g.u32(m.buf_loc);
  EXPECT_EQ(data, fx.field(m.f, kData));
  EXPECT_EQ(fx.text_at(data, 3), std::string("ab\0", 3));
  EXPECT_EQ(fx.g.u32(m.size_loc), 2u);
  EXPECT_EQ(fx.field(m.f, kCap), 256u);

  // The byte after the data is zero again even where the caller wrote into
  // the buffer.
  fx.g.mem().write_bytes(data + 2, {'X', 'Y'});
  EXPECT_EQ(fx.put_bytes(m.f, "c"), 0);
  EXPECT_EQ(fx.text_at(data, 4), std::string("abc\0", 4));
  EXPECT_EQ(fx.g.u32(m.size_loc), 3u);

  // fclose leaves the caller's buffer readable.
  EXPECT_EQ(fx.g.call_i("fclose", {m.f}), 0);
  EXPECT_EQ(fx.text_at(data, 4), std::string("abc\0", 4));
  EXPECT_TRUE(fx.writes.empty());
}

TEST(Memstream, GrowsByDoublingFrom256) {
  struct Case {
    std::vector<uint32_t> sizes;  // bytes per write
    std::vector<uint32_t> caps;   // capacity after each
  };
  const Case cases[] = {
      {{300}, {512}},
      {{255, 1}, {256, 512}},
      {{256}, {512}},
      {{255}, {256}},
      {{1000}, {1024}},
      {{1, 1, 253, 1, 256}, {256, 256, 256, 512, 1024}},
      {{1, 1, 253, 1, 255}, {256, 256, 256, 512, 512}},
      {{2048}, {4096}},
  };
  for (const auto& c : cases) {
    Fixture fx;
    auto m = fx.memstream();
    std::string all;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      SCOPED_TRACE("write " + std::to_string(i) + " of " + std::to_string(c.sizes[i]));
      std::string chunk;
      for (uint32_t k = 0; k < c.sizes[i]; ++k)
        chunk += static_cast<char>('A' + (all.size() + k) % 50);
      ASSERT_EQ(fx.put_bytes(m.f, chunk), 0);
      all += chunk;
      EXPECT_EQ(fx.field(m.f, kCap), c.caps[i]);
      EXPECT_EQ(fx.field(m.f, kLen), all.size());
      EXPECT_EQ(fx.g.u32(m.size_loc), all.size());
      uint32_t data = fx.g.u32(m.buf_loc);
      EXPECT_EQ(data, fx.field(m.f, kData));
      EXPECT_EQ(fx.text_at(data, static_cast<uint32_t>(all.size() + 1)),
                all + std::string(1, '\0'));
    }
  }
}

TEST(Memstream, FailedGrowthLeavesTheStreamIntact) {
  Fixture fx;
  auto m = fx.memstream();
  std::string first(200, 'x');
  ASSERT_EQ(fx.put_bytes(m.f, first), 0);
  uint32_t data = fx.field(m.f, kData);
  fx.exhaust_heap(16);

  EXPECT_EQ(fx.put_bytes(m.f, std::string(100, 'y')), kFail);  // needs 512
  EXPECT_EQ(fx.field(m.f, kData), data);
  EXPECT_EQ(fx.field(m.f, kLen), 200u);
  EXPECT_EQ(fx.field(m.f, kCap), 256u);
  EXPECT_EQ(fx.g.u32(m.buf_loc), data);
  EXPECT_EQ(fx.g.u32(m.size_loc), 200u);
  EXPECT_EQ(fx.text_at(data, 201), first + std::string(1, '\0'));
  EXPECT_EQ(fx.g.u32_at("errno"), 12u);

  // A write that fits the buffer still succeeds.
  EXPECT_EQ(fx.put_bytes(m.f, "zz"), 0);
  EXPECT_EQ(fx.g.u32(m.size_loc), 202u);
  EXPECT_EQ(fx.text_at(data + 198, 5), std::string("xxzz\0", 5));
}

// Sizes whose needed capacity does not fit in 32 bits fail cleanly instead
// of wrapping to a small buffer.
TEST(Memstream, HugeWritesFailWithoutWrapping) {
  Fixture fx;
  auto m = fx.memstream();
  ASSERT_EQ(fx.put_bytes(m.f, "abc"), 0);
  uint32_t data = fx.field(m.f, kData);
  uint32_t src = fx.g.alloc(16);
  for (uint32_t n : {0xFFFFFFFFu, 0xFFFFFFFDu, 0x80000000u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(fx.g.call_i("file_write_bytes", {m.f, src, n}), kFail);
    EXPECT_EQ(fx.field(m.f, kData), data);
    EXPECT_EQ(fx.field(m.f, kLen), 3u);
    EXPECT_EQ(fx.field(m.f, kCap), 256u);
    EXPECT_EQ(fx.g.u32(m.size_loc), 3u);
  }
}

TEST(Memstream, CreationFailures) {
  Fixture fx;
  uint32_t loc = fx.g.alloc(8);
  EXPECT_EQ(fx.g.call("open_memstream", {0, loc}), 0u);
  EXPECT_EQ(fx.g.call("open_memstream", {loc, 0}), 0u);

  fx.exhaust_heap(0);
  auto m = fx.memstream();
  EXPECT_EQ(m.f, 0u);
  EXPECT_EQ(fx.g.u32(m.buf_loc), 0xDDDDDDDDu);
  EXPECT_EQ(fx.g.u32(m.size_loc), 0xDDDDDDDDu);
}

TEST(Memstream, ReadingAndPositioningFail) {
  Fixture fx;
  auto m = fx.memstream();
  EXPECT_EQ(fx.put_bytes(m.f, "ab"), 0);
  EXPECT_EQ(fx.g.call_i("fgetc", {m.f}), kFail);
  EXPECT_EQ(fx.g.call("fread", {fx.g.alloc(4), 1, 4, m.f}), 0u);
  EXPECT_EQ(fx.g.call_i("fseek", {m.f, 0, 0}), kFail);
  EXPECT_EQ(fx.g.call_i("ftell", {m.f}), kFail);

  // rewind clears the indicators but appending goes on at the end.
  fx.g.set_u32(m.f + kEof, 1);
  fx.g.set_u32(m.f + kError, 1);
  fx.g.call("rewind", {m.f});
  EXPECT_EQ(fx.field(m.f, kEof), 0u);
  EXPECT_EQ(fx.field(m.f, kError), 0u);
  EXPECT_EQ(fx.put_bytes(m.f, "c"), 0);
  EXPECT_EQ(fx.g.cstr(fx.g.u32(m.buf_loc)), "abc");
  EXPECT_EQ(fx.g.trace_size(), 0u);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

TEST(Fread, OneReadOfTheWholeBlock) {
  struct Case {
    uint32_t available;
    int32_t at_end;
    uint32_t size, count;
    uint32_t result;
    bool eof;
  };
  const Case cases[] = {
      {10, 0, 4, 3, 2, true},  // the partial item is consumed, not counted
      {12, 0, 4, 3, 3, false}, {20, 0, 4, 3, 3, false}, {3, 0, 4, 1, 0, true},
      {0, 0, 4, 3, 0, true},   {0, -1, 1, 8, 0, true},  {5, 0, 1, 5, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.available) + " bytes, " + std::to_string(c.size) + " x " +
                 std::to_string(c.count));
    Fixture fx;
    ScriptedInput in(std::string(c.available, 'q'), c.at_end);
    in.attach(fx.g);
    uint32_t f = fx.descriptor_stream(7);
    fx.g.set_u32(f + kPos, 40);
    uint32_t buf = fx.g.alloc(32);
    EXPECT_EQ(fx.g.call("fread", {buf, c.size, c.count, f}), c.result);
    ASSERT_EQ(in.reads.size(), 1u);
    EXPECT_EQ(in.reads[0].slot[0], 7u);
    EXPECT_EQ(in.reads[0].slot[1], buf);
    EXPECT_EQ(in.reads[0].slot[2], c.size * c.count);
    EXPECT_EQ(fx.field(f, kPos), 40 + std::min(c.available, c.size * c.count));
    EXPECT_EQ(fx.field(f, kEof), c.eof ? 1u : 0u);
  }
}

TEST(Fread, RefusalsMakeNoCall) {
  Fixture fx;
  ScriptedInput in("abcdef");
  in.attach(fx.g);
  uint32_t f = fx.descriptor_stream(7);
  uint32_t buf = fx.g.alloc(16);
  // clang-format off
  const std::vector<std::vector<uint32_t>> refused = {
      {0, 1, 4, f}, {buf, 0, 4, f}, {buf, 4, 0, f}, {buf, 1, 4, 0},
      {buf, 0x10000, 0x10000, f},  // the product needs 33 bits
      {buf, 0x80000001, 2, f},     // 33 bits too, wrapping to 2
  };
  // clang-format on
  for (const auto& args : refused) EXPECT_EQ(fx.g.call("fread", args), 0u);
  EXPECT_TRUE(in.reads.empty());
  EXPECT_EQ(fx.field(f, kEof), 0u);
}

TEST(Fgetc, OneByteAtATime) {
  Fixture fx;
  ScriptedInput in(
      "\xFF"
      "A");
  in.attach(fx.g);
  uint32_t f = fx.descriptor_stream(7);
  EXPECT_EQ(fx.g.call_i("fgetc", {f}), 0xFF);  // a byte, not the end
  EXPECT_EQ(fx.g.call_i("fgetc", {f}), 'A');
  EXPECT_EQ(fx.field(f, kPos), 2u);
  EXPECT_EQ(fx.field(f, kEof), 0u);
  EXPECT_EQ(fx.g.call_i("fgetc", {f}), kFail);
  EXPECT_EQ(fx.field(f, kEof), 1u);
  EXPECT_EQ(fx.field(f, kPos), 2u);
  for (const auto& r : in.reads) EXPECT_EQ(r.slot[2], 1u);
  EXPECT_EQ(in.reads.size(), 3u);
  EXPECT_EQ(fx.g.call_i("fgetc", {0}), kFail);
}

TEST(Fgetc, GetcharReadsTheCurrentStdin) {
  Fixture fx;
  ScriptedInput in("xy");
  in.attach(fx.g);
  EXPECT_EQ(fx.g.call_i("getchar"), 'x');
  EXPECT_EQ(in.reads.back().slot[0], 0u);
  EXPECT_EQ(fx.g.u32(fx.g.sym("g_stdin") + kPos), 1u);

  fx.g.set_u32(fx.g.sym("stdin"), fx.descriptor_stream(9));
  EXPECT_EQ(fx.g.call_i("getchar"), 'y');
  EXPECT_EQ(in.reads.back().slot[0], 9u);
}

// ---------------------------------------------------------------------------
// Positioning and indicators
// ---------------------------------------------------------------------------

struct SeekLog {
  int32_t result = 0;
  std::vector<SyscallArgs> calls;
  void attach(Guest& g) {
    g.kernel().override_call(kSysLseek, [this](Kernel&, const SyscallArgs& a) {
      calls.push_back(a);
      return result;
    });
  }
};

TEST(Fseek, PassesThroughToLseek) {
  Fixture fx;
  SeekLog seek;
  seek.result = 95;
  seek.attach(fx.g);
  uint32_t f = fx.descriptor_stream(7);
  fx.g.set_u32(f + kPos, 12);
  fx.g.set_u32(f + kEof, 1);

  EXPECT_EQ(fx.g.call_i("fseek", {f, static_cast<uint32_t>(-5), 2}), 0);
  ASSERT_EQ(seek.calls.size(), 1u);
  EXPECT_EQ(seek.calls[0].slot[0], 7u);
  EXPECT_EQ(seek.calls[0].sarg(1), -5);
  EXPECT_EQ(seek.calls[0].slot[2], 2u);
  EXPECT_EQ(fx.field(f, kPos), 95u);
  EXPECT_EQ(fx.field(f, kEof), 0u);
  EXPECT_EQ(fx.g.call_i("ftell", {f}), 95);

  // A failed seek changes nothing.
  seek.result = -22;
  fx.g.set_u32(f + kEof, 1);
  EXPECT_EQ(fx.g.call_i("fseek", {f, 3, 0}), kFail);
  EXPECT_EQ(fx.field(f, kPos), 95u);
  EXPECT_EQ(fx.field(f, kEof), 1u);
}

TEST(Fseek, OnlyOwnDescriptorsMove) {
  Fixture fx;
  SeekLog seek;
  seek.attach(fx.g);
  auto m = fx.memstream();
  std::vector<uint32_t> streams = {fx.g.u32_at("stdin"), fx.g.u32_at("stdout"),
                                   fx.descriptor_stream(2), m.f, 0};
  for (uint32_t f : streams) {
    EXPECT_EQ(fx.g.call_i("fseek", {f, 0, 0}), kFail);
    EXPECT_EQ(fx.g.call_i("ftell", {f}), kFail);
  }
  EXPECT_TRUE(seek.calls.empty());
}

TEST(Fseek, FtellCountsBytesReadWithoutAsking) {
  Fixture fx;
  ScriptedInput in("0123456789");
  in.attach(fx.g);
  SeekLog seek;
  seek.result = 4;
  seek.attach(fx.g);
  uint32_t f = fx.descriptor_stream(7);
  EXPECT_EQ(fx.g.call_i("fseek", {f, 4, 0}), 0);
  EXPECT_EQ(fx.g.call("fread", {fx.g.alloc(8), 1, 3, f}), 3u);
  fx.g.call("fgetc", {f});
  EXPECT_EQ(fx.g.call_i("ftell", {f}), 8);
  EXPECT_EQ(seek.calls.size(), 1u);
}

TEST(Rewind, SeeksToZeroAndClearsIndicators) {
  struct Case {
    int32_t lseek_result;
    uint32_t pos_after;
  };
  for (const Case c : {Case{0, 0}, Case{-1, 50}}) {
    Fixture fx;
    SeekLog seek;
    seek.result = c.lseek_result;
    seek.attach(fx.g);
    uint32_t f = fx.descriptor_stream(7);
    fx.g.set_u32(f + kPos, 50);
    fx.g.set_u32(f + kEof, 1);
    fx.g.set_u32(f + kError, 1);
    fx.g.call("rewind", {f});
    ASSERT_EQ(seek.calls.size(), 1u);
    EXPECT_EQ(seek.calls[0].slot[0], 7u);
    EXPECT_EQ(seek.calls[0].slot[1], 0u);
    EXPECT_EQ(seek.calls[0].slot[2], 0u);
    EXPECT_EQ(fx.field(f, kPos), c.pos_after);
    EXPECT_EQ(fx.field(f, kEof), 0u);
    EXPECT_EQ(fx.field(f, kError), 0u);
  }

  // The standard streams are not seeked, only cleared; null is ignored.
  Fixture fx;
  SeekLog seek;
  seek.attach(fx.g);
  uint32_t in = fx.g.u32_at("stdin");
  fx.g.set_u32(in + kEof, 1);
  fx.g.call("rewind", {in});
  EXPECT_EQ(fx.field(in, kEof), 0u);
  fx.g.call("rewind", {0});
  EXPECT_TRUE(seek.calls.empty());
}

TEST(Indicators, FeofAndFerror) {
  Fixture fx;
  EXPECT_EQ(fx.g.call_i("feof", {0}), 1);
  EXPECT_EQ(fx.g.call_i("ferror", {0}), 1);
  uint32_t f = fx.descriptor_stream(7);
  EXPECT_EQ(fx.g.call_i("feof", {f}), 0);
  EXPECT_EQ(fx.g.call_i("ferror", {f}), 0);
  fx.g.set_u32(f + kEof, 1);
  fx.g.set_u32(f + kError, 1);
  EXPECT_EQ(fx.g.call_i("feof", {f}), 1);
  EXPECT_EQ(fx.g.call_i("ferror", {f}), 1);
  auto m = fx.memstream();
  EXPECT_EQ(fx.g.call_i("ferror", {m.f}), 0);

  for (uint32_t s : {0u, fx.g.u32_at("stdout"), f}) EXPECT_EQ(fx.g.call_i("fflush", {s}), 0);
  fx.g.call("setbuf", {fx.g.u32_at("stdout"), fx.g.alloc(16)});
  EXPECT_EQ(fx.g.trace_size(), 0u);
}

}  // namespace
