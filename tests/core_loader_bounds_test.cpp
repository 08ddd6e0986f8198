// Loading costs what the file costs: an image whose code is screened at
// every byte, or whose symbol table is as large as the loader takes, loads
// in host memory a small multiple of its size; an image past a bound is
// refused in one line (126), host memory running out ends the command in
// one line (70), and a symbol's name never reaches a fault line raw.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "cli/exit_status.h"
#include "core/kernel.h"
#include "guest.h"

namespace vyros {
namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// A static i386 executable: code (exit(0) first, unless it is to fault
// first) followed by fill bytes of the filler repeated, and a symbol table
// of symbols entries, each a function at the entry named name.
struct ElfLayout {
  std::vector<uint8_t> code = {0xB8, 2, 0, 0, 0, 0x31, 0xDB, 0xCD, 0x80};  // exit(0)
  uint32_t fill = 0;
  std::vector<uint8_t> filler = {0x90};
  uint32_t symbols = 0;
  std::string name = "start";
};

std::vector<uint8_t> make_elf(const ElfLayout& s) {
  constexpr uint32_t kBase = 0x08048000, kText = 0x1000;
  std::vector<uint8_t> strtab(1, 0);
  strtab.insert(strtab.end(), s.name.begin(), s.name.end());
  strtab.push_back(0);
  const std::string shstr = std::string("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);
  uint32_t text_size = uint32_t(s.code.size()) + s.fill;
  uint32_t sym_off = (kText + text_size + 15) / 16 * 16;
  uint32_t sym_size = 16 * (s.symbols + 1);
  uint32_t str_off = sym_off + sym_size, shstr_off = str_off + uint32_t(strtab.size());
  uint32_t sh_off = (shstr_off + uint32_t(shstr.size()) + 3) / 4 * 4;
  std::vector<uint8_t> f(sh_off + 5 * 40, 0);
  std::memcpy(&f[0],
              "\x7f"
              "ELF\x01\x01\x01",
              7);
  put16(f, 16, 2), put16(f, 18, 3), put32(f, 20, 1), put32(f, 24, kBase + kText);
  put32(f, 28, 52), put32(f, 32, sh_off), put16(f, 40, 52), put16(f, 42, 32), put16(f, 44, 1);
  put16(f, 46, 40), put16(f, 48, 5), put16(f, 50, 4);
  uint32_t ph[8] = {1, kText, kBase + kText, kBase + kText, text_size, text_size, 5, 0x1000};
  std::memcpy(&f[52], ph, sizeof ph);
  std::memcpy(&f[kText], s.code.data(), s.code.size());
  for (uint32_t i = 0; i < s.fill; ++i)
    f[kText + s.code.size() + i] = s.filler[i % s.filler.size()];
  for (uint32_t i = 1; i <= s.symbols; ++i) {
    size_t e = sym_off + 16 * size_t(i);
    put32(f, e, 1), put32(f, e + 4, kBase + kText), put32(f, e + 8, uint32_t(s.code.size()));
    f[e + 12] = 0x12, put16(f, e + 14, 1);  // a global function in .text
  }
  std::memcpy(&f[str_off], strtab.data(), strtab.size());
  std::memcpy(&f[shstr_off], shstr.data(), shstr.size());
  auto section = [&](int i, std::vector<uint32_t> h) {
    std::memcpy(&f[sh_off + 40 * size_t(i)], h.data(), 4 * h.size());
  };
  section(1, {1, 1, 6, kBase + kText, kText, text_size, 0, 0, 16, 0});
  section(2, {7, 2, 0, 0, sym_off, sym_size, 3, 1, 4, 16});
  section(3, {15, 3, 0, 0, str_off, uint32_t(strtab.size()), 0, 0, 1, 0});
  section(4, {23, 3, 0, 0, shstr_off, uint32_t(shstr.size()), 0, 0, 1, 0});
  return f;
}

// vyros-run on the image in a child of its own: its status, what it said,
// and the most host memory it held, in bytes. address_space_limit, when
// not 0, is the child's RLIMIT_AS.
struct MeasuredRun {
  int status = -1;
  std::string stderr_text;
  uint64_t peak_rss = 0;
};

MeasuredRun measure(const std::string& image, rlim_t address_space_limit = 0) {
  std::string err = image + ".err";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (address_space_limit) {
      rlimit l{address_space_limit, address_space_limit};
      ::setrlimit(RLIMIT_AS, &l);
    }
    if (!std::freopen(err.c_str(), "w", stderr)) ::_exit(127);
    std::string run = test::vyros_run_path();
    ::execl(run.c_str(), run.c_str(), "--time-limit", "60", image.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  MeasuredRun r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(err);
  r.stderr_text.assign(std::istreambuf_iterator<char>(in), {});
  r.peak_rss = uint64_t(usage.ru_maxrss) * 1024;
  return r;
}

class LoaderBounds : public testing::Test {
 protected:
  test::TempRoot root;
  std::string write(const std::string& name, const ElfLayout& layout) {
    std::vector<uint8_t> bytes = make_elf(layout);
    size_ = bytes.size();
    return root.write_file(name, bytes).string();
  }
  size_t size_ = 0;
};

// The host memory the commands may take for loading, beside what a tiny
// program takes: this many times the image's size.
constexpr uint64_t kMemoryFactor = 16;

// Under AddressSanitizer the memory a command takes is mostly the
// sanitizer's own, and it cannot start under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(LoaderBounds, HostileImagesLoadInMemoryBoundedByTheirSize) {
  if (kSanitized) GTEST_SKIP() << "memory figures of a sanitizer build";
  MeasuredRun tiny = measure(write("tiny", ElfLayout{}));
  ASSERT_EQ(tiny.status, 0) << tiny.stderr_text;
  struct Case {
    const char* what;
    ElfLayout layout;
  } cases[] = {
      // Port I/O at every byte: each one a start to stop at.
      {"8 MiB of code screened at every byte", {.fill = 8u << 20, .filler = {0xEC}}},
      {"8 MiB of software interrupts", {.fill = 8u << 20, .filler = {0xCD}}},
      {"8 MiB of rdtsc", {.fill = 8u << 20, .filler = {0x0F, 0x31}}},
      // Four million symbols, all with one name of the longest length.
      {"a 62 MB symbol table", {.symbols = 62'000'000 / 16, .name = std::string(1000, 'n')}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeasuredRun r = measure(write("image", c.layout));
    EXPECT_EQ(r.status, 0) << r.stderr_text;
    uint64_t bound = tiny.peak_rss + kMemoryFactor * size_;
    EXPECT_LT(r.peak_rss, bound) << r.peak_rss / 1024 / 1024 << " MiB for an image of "
                                 << size_ / 1024 / 1024 << " MiB";
  }
}

TEST_F(LoaderBounds, TooManyStopsAreRefusedInOneLine) {
  // A far call through a register, which the emulator cannot translate,
  // at every other byte.
  ElfLayout layout;
  for (int i = 0; i < 70000; ++i) layout.code.insert(layout.code.end(), {0xFF, 0xD8});
  MeasuredRun r = measure(write("stops", layout));
  EXPECT_EQ(r.status, kExitBadImage);
  EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("too many to stop at"), std::string::npos) << r.stderr_text;
}

TEST_F(LoaderBounds, RunningOutOfHostMemoryIsOneLineAndStatus70) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer build cannot start under an address-space limit";
  MeasuredRun r = measure(write("tiny", ElfLayout{}), rlim_t(1) << 30);
  EXPECT_EQ(r.status, 70);
  EXPECT_EQ(r.stderr_text, "vyros-run: out of host memory\n");
}

// A name that holds a line break and a terminal's escape cannot forge a
// line of its own or colour the terminal.
TEST_F(LoaderBounds, SymbolNamesInFaultLinesAreEscaped) {
  ElfLayout layout;
  layout.code = {0x0F, 0x0B};  // ud2 at the entry
  layout.symbols = 1;
  layout.name = "f\nvyros-run: the guest exited normally\x1b[31m";
  MeasuredRun r = measure(write("forged", layout));
  EXPECT_EQ(r.status, kExitFault);
  EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
  EXPECT_EQ(r.stderr_text.find('\x1b'), std::string::npos) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("f\\x0avyros-run: the guest exited normally\\x1b[31m"),
            std::string::npos)
      << r.stderr_text;
}

}  // namespace
}  // namespace vyros
