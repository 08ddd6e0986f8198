// ctest-labels: guest
// System call wrappers of the runtime, run on the stand-in: which call each
// makes, what it puts in the registers, which arguments it refuses without
// trapping, and what it hands back.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/guest.h"

namespace {

using vyros::Kernel;
using vyros::SyscallArgs;
using vyros::test::Guest;

// Placeholders in the tables, replaced by real guest addresses per case.
constexpr uint32_t PATH = 0xFEED0001;   // a path text
constexpr uint32_t BUF = 0xFEED0002;    // a 64-byte buffer
constexpr uint32_t OTHER = 0xFEED0003;  // a second text or record
constexpr uint32_t COUNT = 0xFEED0004;  // the count under test

constexpr uint32_t kFail = 0xFFFFFFFF;  // -1
// Left in errno beforehand: no wrapper, failing or not, may change it.
constexpr uint32_t kStaleErrno = 77;

// A loaded runtime image with a path, a buffer and a second text.
struct Fixture {
  Guest g{"runtime_test_image"};
  uint32_t path = g.str("/music/a.daxo");
  uint32_t buf = g.alloc(64);
  uint32_t other = g.str("second");

  Fixture() { g.set_u32(g.sym("errno"), kStaleErrno); }
  uint32_t err() const { return g.u32_at("errno"); }

  uint32_t resolve(uint32_t v, uint32_t count = 0) const {
    switch (v) {
      case PATH: return path;
      case BUF: return buf;
      case OTHER: return other;
      case COUNT: return count;
      default: return v;
    }
  }
  std::vector<uint32_t> resolve_all(const std::vector<uint32_t>& in, uint32_t count = 0) const {
    std::vector<uint32_t> out;
    for (uint32_t v : in) out.push_back(resolve(v, count));
    return out;
  }
  // Makes call nr answer with result and record nothing else.
  void script(uint32_t nr, int32_t result) {
    g.kernel().override_call(nr, [result](Kernel&, const SyscallArgs&) { return result; });
  }
};

enum class Result { Kernel, AlwaysZero, AddressOrFail };

struct TrapCase {
  const char* fn;
  std::vector<uint32_t> args;
  uint32_t nr;
  std::vector<uint32_t> slots;  // expected ebx, ecx, edx, ... as far as listed
  Result result = Result::Kernel;
};

const TrapCase kTrapCases[] = {
    {"write", {3, BUF, 10}, 1, {3, BUF, 10}},
    {"read", {3, BUF, 10}, 3, {3, BUF, 10}},
    {"open", {PATH, 0x01, 0x1FF}, 4, {PATH, 0x01, 0}},
    {"open", {PATH, 0x00, 0x1FF}, 4, {PATH, 0x00, 0}},
    {"open", {PATH, 0x41, 0x1A4}, 4, {PATH, 0x41, 0x41}},
    {"open", {PATH, 0x242, 0x1A4}, 4, {PATH, 0x242, 0x242}},
    {"creat", {PATH, 0x1FF}, 4, {PATH, 0x241, 0}},
    {"close", {9}, 5, {9}},
    {"getkey", {}, 6, {}},
    {"writefile", {PATH, BUF, 10}, 21, {PATH, BUF, 10}},
    {"usleep", {10000}, 22, {10000}, Result::AlwaysZero},
    {"sleep", {0}, 22, {0}, Result::AlwaysZero},
    {"sleep", {1}, 22, {1000000}, Result::AlwaysZero},
    {"sleep", {4295}, 22, {32704}, Result::AlwaysZero},  // low 32 bits of the product
    {"mkdir", {PATH}, 49, {PATH}},
    {"unlink", {PATH}, 50, {PATH}},
    {"rmdir", {PATH}, 51, {PATH}},
    {"getcwd", {BUF, 64}, 52, {BUF, 64, 0}},
    {"vyrfs_stream_begin", {PATH}, 53, {PATH}},
    {"vyrfs_stream_write", {4, BUF, 10}, 54, {4, BUF, 10}},
    {"vyrfs_stream_end", {4}, 55, {4}},
    {"chdir", {PATH}, 95, {PATH}},
    {"mmap",
     {0x1000, 0x2000, 3, 0x22, kFail, 0x5A5A5A5A},
     98,
     {0x1000, 0x2000, 3, 0x22, kFail, 0x5A5A5A5A},
     Result::AddressOrFail},
    {"munmap", {0x40000000, 0x80000000}, 99, {0x40000000, 0x80000000, 0}},  // not clamped
    {"lseek", {3, (uint32_t)-16, 2}, 110, {3, (uint32_t)-16, 2}},
    {"pipe", {BUF}, 124, {BUF}},
    {"mkfifo", {PATH}, 125, {PATH}},
    {"dup", {3}, 126, {3}},
    {"dup2", {3, 7}, 127, {3, 7, 0}},
    {"fd_set_inherit", {7}, 128, {1}},
    {"fd_set_nonblock", {6, 0}, 130, {6, 0, 0}},
    {"fd_set_stdio", {5, 6, kFail}, 129, {5, 6, kFail}},
    {"spawn", {PATH, BUF, 2}, 131, {PATH, BUF, 2}},
    {"spawn", {PATH, 0, 0}, 131, {PATH, 0, 0}},  // neither vector nor count 0 is refused
    {"waitpid", {12, BUF, 1}, 132, {12, BUF, 1}},
    {"gui_create", {PATH, OTHER}, 8, {PATH, OTHER, 0}},
    {"gui_set_title", {2, PATH}, 9, {2, PATH, 0}},
    {"gui_begin", {2}, 10, {2}},
    {"gui_clear", {2, BUF}, 11, {2, BUF, 0}},
    {"gui_fill_rect", {2, BUF}, 12, {2, BUF, 0}},
    {"gui_draw_text", {2, BUF}, 13, {2, BUF, 0}},
    {"gui_present", {2}, 14, {2}},
    {"gui_poll_event", {2, BUF}, 15, {2, BUF, 20}},
    {"gui_wait_event", {2, BUF}, 16, {2, BUF, 20}},
    {"gui_attach", {0x11111111, 0x22222222}, 17, {0x11111111, 0x22222222, 0}},
    {"gui_draw_line", {2, BUF}, 18, {2, BUF, 0}},
    {"gui_get_content_size", {2, BUF}, 19, {2, BUF, 0}},
    {"gui_set_font", {2, 0x33}, 20, {2, 0x33, 0}},
    {"gui_set_continuous_redraw", {2, 1}, 23, {2, 1, 0}},
    {"gui_set_continuous_redraw", {2, 5}, 23, {2, 5, 0}},  // passed unchanged
    {"gui_blit_rgb565", {2, BUF}, 24, {2, BUF, 0}},
    {"gui_draw_icon", {2, BUF}, 105, {2, BUF, 0}},
    {"gui_outline_rect", {2, BUF}, 106, {2, BUF, 0}},
    {"gui_draw_char", {2, BUF}, 107, {2, BUF, 0}},
    {"gui_get_font_metrics", {2, BUF}, 108, {2, BUF, 0}},
    {"gui_warp_mouse", {2, (uint32_t)-10, 300}, 111, {2, (uint32_t)-10, 300}},
    {"gui_set_cursor_visible", {2, 0}, 112, {2, 0, 0}},
    {"gui_load_font", {PATH, 16}, 137, {PATH, 16, 0}},
    {"gui_draw_text_font", {2, BUF}, 138, {2, BUF, 0}},
    {"gui_draw_char_font", {2, BUF}, 139, {2, BUF, 0}},
};

uint32_t expected_result(Result kind, int32_t scripted) {
  switch (kind) {
    case Result::AlwaysZero: return 0;
    case Result::AddressOrFail:
      return (uint32_t)scripted >= (uint32_t)-4095 ? kFail : (uint32_t)scripted;
    case Result::Kernel: break;
  }
  return (uint32_t)scripted;
}

TEST(SyscallWrappers, EachWrapperMakesOneCallWithItsSlotsAndResult) {
  // A positive and a negative kernel answer for every row, and one that is
  // negative as a number but no error (an address above 2 GiB, for mmap).
  for (int32_t scripted : {0x40001000, -9, int32_t(0xB0000000)}) {
    for (const TrapCase& c : kTrapCases) {
      SCOPED_TRACE(std::string(c.fn) + " answered " + std::to_string(scripted));
      Fixture f;
      f.script(c.nr, scripted);
      uint32_t got = f.g.call(c.fn, f.resolve_all(c.args));

      ASSERT_EQ(f.g.trace_size(), 1u);
      const auto& t = f.g.trace()[0];
      EXPECT_EQ(t.nr, c.nr);
      for (size_t i = 0; i < c.slots.size(); ++i)
        EXPECT_EQ(t.slot[i], f.resolve(c.slots[i])) << "slot " << i;
      EXPECT_EQ(got, expected_result(c.result, scripted));
      EXPECT_EQ(f.err(), kStaleErrno);
    }
  }
}

struct RefusedCase {
  const char* fn;
  std::vector<uint32_t> args;
};

const RefusedCase kRefusedCases[] = {
    {"write", {1, 0, 10}},
    {"read", {0, 0, 10}},
    {"open", {0, 0, 0}},
    {"creat", {0, 0}},
    {"access", {0, 0}},
    {"writefile", {0, BUF, 10}},
    {"writefile", {PATH, 0, 10}},
    {"mkdir", {0}},
    {"unlink", {0}},
    {"rmdir", {0}},
    {"getcwd", {0, 64}},
    {"getcwd", {BUF, 0}},
    {"vyrfs_stream_begin", {0}},
    {"vyrfs_stream_write", {4, 0, 10}},
    {"chdir", {0}},
    {"mmap", {0, 0, 3, 0x22, kFail, 0}},
    {"pipe", {0}},
    {"mkfifo", {0}},
    {"spawn", {0, BUF, 1}},
    {"spawn", {PATH, BUF, kFail}},
    {"spawn", {PATH, BUF, 0x80000000}},
    {"spawn_ex", {0, BUF, 1, 0, 0, 0, 0}},
    {"spawn_ex", {PATH, BUF, kFail, 0, 0, 0, 0}},
    {"spawn_ex", {PATH, BUF, 0x80000000, 0, 0, 0, 0}},
};

TEST(SyscallWrappers, RefusedArgumentsGiveMinusOneWithoutATrap) {
  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(c.fn);
    Fixture f;
    EXPECT_EQ(f.g.call(c.fn, f.resolve_all(c.args)), kFail);
    EXPECT_EQ(f.g.trace_size(), 0u);
    EXPECT_EQ(f.err(), kStaleErrno);
  }
}

struct CountedCase {
  const char* fn;
  std::vector<uint32_t> args;
  int count_slot;
};

TEST(SyscallWrappers, CountsAboveTheSignedRangeAreClamped) {
  const CountedCase wrappers[] = {
      {"write", {1, BUF, COUNT}, 2},        {"read", {0, BUF, COUNT}, 2},
      {"writefile", {PATH, BUF, COUNT}, 2}, {"vyrfs_stream_write", {4, BUF, COUNT}, 2},
      {"getcwd", {BUF, COUNT}, 1},
  };
  const struct {
    uint32_t given, passed;
  } counts[] = {
      {0, 0}, {1, 1}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000, 0x7FFFFFFF}, {0xFFFFFFFF, 0x7FFFFFFF},
  };
  for (const CountedCase& w : wrappers) {
    for (auto count : counts) {
      if (count.given == 0 && std::string(w.fn) == "getcwd") continue;  // refused
      SCOPED_TRACE(std::string(w.fn) + " count " + std::to_string(count.given));
      Fixture f;
      f.g.call(w.fn, f.resolve_all(w.args, count.given));
      ASSERT_EQ(f.g.trace_size(), 1u);
      EXPECT_EQ(f.g.trace()[0].slot[w.count_slot], count.passed);
    }
  }
}

// A flag argument as given, and as the kernel must see it.
const struct FlagCase {
  uint32_t given, passed;
} kFlagCases[] = {
    {0, 0}, {1, 1}, {5, 1}, {7, 1}, {0x100, 1}, {0x80000000, 1},
};

TEST(SyscallWrappers, FlagsAreReducedToZeroOrOne) {
  for (const FlagCase& flag : kFlagCases) {
    SCOPED_TRACE(flag.given);
    Fixture f;
    f.g.call("fd_set_inherit", {flag.given});
    f.g.call("fd_set_nonblock", {6, flag.given});
    ASSERT_EQ(f.g.trace_size(), 2u);
    EXPECT_EQ(f.g.trace()[0].nr, 128u);
    EXPECT_EQ(f.g.trace()[0].slot[0], flag.passed);
    EXPECT_EQ(f.g.trace()[1].nr, 130u);
    EXPECT_EQ(f.g.trace()[1].slot[0], 6u);
    EXPECT_EQ(f.g.trace()[1].slot[1], flag.passed);
    EXPECT_EQ(f.g.trace()[1].slot[2], 0u);
  }
}

TEST(SyscallWrappers, SpawnExPassesTheAddressOfItsRecord) {
  for (const FlagCase& flag : kFlagCases) {
    SCOPED_TRACE(flag.given);
    Fixture f;
    std::vector<uint8_t> record;
    f.g.kernel().override_call(150, [&record](Kernel& k, const SyscallArgs& a) {
      record = k.memory().read(a.slot[0], 28);
      return 41;
    });
    int32_t got =
        f.g.call_i("spawn_ex", {f.path, f.buf, 3, 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, flag.given});
    EXPECT_EQ(got, 41);
    ASSERT_EQ(record.size(), 28u);
    auto field = [&record](int i) {
      return record[4 * i] | record[4 * i + 1] << 8 | record[4 * i + 2] << 16 |
             uint32_t(record[4 * i + 3]) << 24;
    };
    EXPECT_EQ(field(0), f.path);
    EXPECT_EQ(field(1), f.buf);
    EXPECT_EQ(field(2), 3u);
    EXPECT_EQ(field(3), 0xAAAAAAAAu);
    EXPECT_EQ(field(4), 0xBBBBBBBBu);
    EXPECT_EQ(field(5), 0xCCCCCCCCu);
    EXPECT_EQ(field(6), flag.passed);
  }
}

TEST(SyscallWrappers, SpawnExAcceptsACountOfZero) {
  Fixture f;
  f.g.call("spawn_ex", {f.path, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(f.g.calls(150).size(), 1u);
}

TEST(SyscallWrappers, AccessOpensAndClosesThePath) {
  const struct {
    int32_t open_result, close_result;
    int32_t expected;
    bool closes;
  } cases[] = {
      {7, 0, 0, true},    {0, 0, 0, true},  // descriptor 0 is a descriptor
      {7, -1, 0, true},                     // close's answer does not matter
      {-2, 0, -1, false}, {-38, 0, -1, false},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.open_result);
    Fixture f;
    f.script(4, c.open_result);
    f.script(5, c.close_result);
    EXPECT_EQ(f.g.call_i("access", {f.path, 0xFFFF}), c.expected);

    auto opens = f.g.calls(4);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].slot[0], f.path);
    EXPECT_EQ(opens[0].slot[1], 0u);
    EXPECT_EQ(opens[0].slot[2], 0u);
    auto closes = f.g.calls(5);
    ASSERT_EQ(closes.size(), c.closes ? 1u : 0u);
    if (c.closes) {
      EXPECT_EQ(closes[0].slot[0], (uint32_t)c.open_result);
    }
  }
}

TEST(SyscallWrappers, MmapPutsTheOffsetInEbpAndReturnsNormally) {
  // The sixth argument is loaded into ebp around the trap; an unbalanced
  // save and restore would leave the stack off and the return astray.
  Fixture f;
  f.script(98, 0x40000000);
  uint32_t got = f.g.call("mmap", {0, 0x1000, 3, 0x22, kFail, 0x5A5A5A5A});

  EXPECT_EQ(got, 0x40000000u);
  auto maps = f.g.calls(98);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].slot[4], kFail);
  EXPECT_EQ(maps[0].slot[5], 0x5A5A5A5Au);
}

TEST(SyscallWrappers, ExitEndsTheProcessWithItsStatus) {
  Fixture f;
  auto outcome = f.g.try_call("_exit", {7});
  EXPECT_EQ(outcome.stop, vyros::Stop::Exited);
  EXPECT_EQ(outcome.exit_status, 7);
  auto exits = f.g.calls(2);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].slot[0], 7u);
}

TEST(SyscallWrappers, ExitNeverReturnsEvenWhenTheTrapDoes) {
  vyros::KernelConfig config;
  config.instruction_limit = 100000;
  Guest g("runtime_test_image", config);
  g.kernel().override_call(2, [](Kernel&, const SyscallArgs&) { return 0; });
  auto outcome = g.try_call("_exit", {3});
  // The stand-in ends the run at the first hlt after the trap.
  EXPECT_EQ(outcome.stop, vyros::Stop::Fault);
  EXPECT_NE(outcome.message.find("_exit"), std::string::npos) << outcome.message;
  EXPECT_EQ(g.calls(2).size(), 1u);
}

}  // namespace
