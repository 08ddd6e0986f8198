// Loading damaged executables: every malformed file ends in one clear line
// (a LoadError, status 126 from vyros-run), never in a host crash, and a
// file that does load runs under the usual fault rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "guest.h"
#include "services/core_services.h"

using namespace vyros;
using namespace vyros::test;

namespace {

constexpr uint32_t kPhdrSize = 32;

class DamagedElf : public ::testing::Test {
 protected:
  TempRoot dir;
  std::vector<uint8_t> good = ElfImage::read_file(guest_image_path("kernel_probe")).bytes;

  uint32_t get32(const std::vector<uint8_t>& b, size_t off) const {
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
  }
  static void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    std::memcpy(b.data() + off, &v, 4);
  }
  static void put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
    std::memcpy(b.data() + off, &v, 2);
  }
  size_t phdr(size_t i) const { return get32(good, 28) + i * kPhdrSize; }

  // The good image with one 32-bit field of program header i replaced
  // (field offsets: 4 offset, 8 vaddr, 16 filesz, 20 memsz, 24 flags).
  std::vector<uint8_t> with_phdr(size_t i, size_t field, uint32_t v) const {
    std::vector<uint8_t> b = good;
    put32(b, phdr(i) + field, v);
    return b;
  }

  struct Phdr {
    uint32_t type, offset, vaddr, filesz, memsz, flags;
  };
  // The good image with its program header table moved to the end of the
  // file and these headers added after its own.
  std::vector<uint8_t> with_headers(const std::vector<Phdr>& extra) const {
    std::vector<uint8_t> b = good;
    uint32_t phnum = uint32_t(good[44] | good[45] << 8);
    size_t table = b.size();
    b.insert(b.end(), good.begin() + long(phdr(0)), good.begin() + long(phdr(phnum)));
    for (const Phdr& h : extra) {
      size_t at = b.size();
      b.resize(at + kPhdrSize, 0);
      for (uint32_t field : {0u, 4u, 8u, 16u, 20u, 24u}) put32(b, at + field, 0);
      put32(b, at, h.type);
      put32(b, at + 4, h.offset);
      put32(b, at + 8, h.vaddr);
      put32(b, at + 12, h.vaddr);
      put32(b, at + 16, h.filesz);
      put32(b, at + 20, h.memsz);
      put32(b, at + 24, h.flags);
    }
    put32(b, 28, uint32_t(table));
    put16(b, 44, uint16_t(phnum + extra.size()));
    return b;
  }
  // n page-sized load segments from 0x10000000 on, code and data in turn.
  static std::vector<Phdr> alternating(uint32_t n) {
    std::vector<Phdr> out;
    for (uint32_t i = 0; i < n; ++i)
      out.push_back({1, 0, 0x10000000 + i * 0x1000, 0, 0x1000, i % 2 ? 6u : 5u});
    return out;
  }

  // "loaded", or the LoadError's text; anything else thrown fails the test.
  std::string load(const std::vector<uint8_t>& bytes, Kernel& k) {
    std::string path = dir.write_file("image", bytes).string();
    try {
      k.load(path, {"image"});
    } catch (const LoadError& e) {
      std::string what = e.what();
      EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
      return what;
    }
    return "loaded";
  }
  std::string load(const std::vector<uint8_t>& bytes) {
    Kernel k;
    return load(bytes, k);
  }
};

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

}  // namespace

TEST_F(DamagedElf, MalformedHeadersAndSegmentsGiveOneLineEach) {
  ASSERT_EQ(get32(good, phdr(0)), 1u);  // a load segment, then two more
  uint32_t text_vaddr = get32(good, phdr(0) + 8);
  auto header_field16 = [&](size_t off, uint16_t v) {
    std::vector<uint8_t> b = good;
    put16(b, off, v);
    return b;
  };
  auto all_memsz_zero = [&] {
    std::vector<uint8_t> b = good;
    for (size_t i = 0; i < 3; ++i) put32(b, phdr(i) + 16, 0), put32(b, phdr(i) + 20, 0);
    return b;
  };
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 51),
       "not an ELF file"},
      {"headers only", std::vector<uint8_t>(good.begin(), good.begin() + 52),
       "program header table"},
      {"no program headers", header_field16(44, 0), "program header table"},
      {"short entries", header_field16(42, 16), "program header table"},
      {"table past the end",
       [&] {
         auto b = good;
         put32(b, 28, uint32_t(good.size()) - 40);
         return b;
       }(),
       "program header table"},
      {"table offset wraps",
       [&] {
         auto b = good;
         put32(b, 28, 0xFFFFFFF0u);
         return b;
       }(),
       "program header table"},
      {"offset past the end", with_phdr(0, 4, uint32_t(good.size()) + 1), "outside the file"},
      {"offset + size wraps", with_phdr(0, 4, 0xFFFFFF00u), "outside the file"},
      {"data past the end", with_phdr(1, 4, uint32_t(good.size()) - 0x10), "outside the file"},
      {"file size above memory size", with_phdr(0, 20, 0x10), "file size above memory size"},
      {"vaddr + memsz wraps", with_phdr(2, 8, 0xFFFFFF00u), "past the end of the address space"},
      {"nothing to load", all_memsz_zero(), "no loadable segment"},
      {"into the stand-in's stack", with_phdr(2, 8, 0xBFFFF000u), "overlaps the stand-in"},
      {"into the scratch area", with_phdr(2, 8, 0x3FFFFF00u), "overlaps the stand-in"},
      // Execution stops at the last address; nothing may be mapped there.
      {"onto the last page", with_phdr(2, 8, 0xFFFFF000u), "overlaps the stand-in"},
      {"entry outside",
       [&] {
         auto b = good;
         put32(b, 24, text_vaddr - 4);
         return b;
       }(),
       "entry point"},
      {"entry in data only", with_phdr(0, 24, 4), "entry point"},
  };
  for (auto& t : cases) {
    SCOPED_TRACE(t.what);
    std::string got = load(t.bytes);
    EXPECT_TRUE(contains(got, t.reason)) << got;
  }
}

TEST_F(DamagedElf, OddButSoundLayoutsStillLoadAndRun) {
  uint32_t text_memsz = get32(good, phdr(0) + 20);
  auto rodata_left_out = [&] {
    std::vector<uint8_t> b = with_phdr(1, 16, 0);
    put32(b, phdr(1) + 20, 0);
    return b;
  }();
  auto no_sections = [&] {
    std::vector<uint8_t> b = good;
    put32(b, 32, uint32_t(good.size()) + 100);  // section table past the end
    return b;
  }();
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      // The code segment reaching over the read-only data's page.
      {"overlapping segments", with_phdr(0, 20, text_memsz + 0x1000)},
      {"a zero-size segment among them", rodata_left_out},
      {"no usable section table", no_sections},
  };
  for (auto& t : cases) {
    SCOPED_TRACE(t.what);
    Kernel k;
    add_core_services(k);
    ASSERT_EQ(load(t.bytes, k), "loaded");
    RunOutcome o = k.run();  // the probe without arguments exits with 0
    EXPECT_EQ(o.stop, Stop::Exited) << o.message;
    EXPECT_EQ(o.exit_status, 0);
  }
}

// What a program may ask to have mapped is bounded, and no page is both
// writable and executable; within the bounds any layout loads and runs.
TEST_F(DamagedElf, SegmentsAreBoundedInNumberAndSizeAndNeverWritableCode) {
  constexpr uint32_t kMiB = 1u << 20;
  constexpr uint32_t kLoad = 1, kNote = 4, kRX = 5, kRW = 6, kRWX = 7;
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* refusal;  // null: loads and runs
  } cases[] = {
      {"128 load segments, code and data in turn", with_headers(alternating(125)), nullptr},
      {"129 load segments", with_headers(alternating(126)), "more than 128 load segments"},
      {"many headers that load nothing",
       with_headers(std::vector<Phdr>(300, {kNote, 0, 0, 0, 0, 4})), nullptr},
      {"255 MiB of zeroed data", with_headers({{kLoad, 0, 0x10000000, 0, 255 * kMiB, kRW}}),
       nullptr},
      {"more than 256 MiB in all", with_headers({{kLoad, 0, 0x10000000, 0, 256 * kMiB, kRW}}),
       "load segments map more than 256 MiB"},
      {"a gibibyte above the stack", with_headers({{kLoad, 0, 0xC0000000, 0, 0x3FFFF000, kRW}}),
       "load segments map more than 256 MiB"},
      {"a writable code segment", with_headers({{kLoad, 0, 0x10000000, 0, 0x1000, kRWX}}),
       "page 0x10000000 would be both writable and executable"},
      {"code and data on one page",
       with_headers({{kLoad, 0, 0x10000000, 0, 0x800, kRX}, {kLoad, 0, 0x10000800, 0, 0x800, kRW}}),
       "page 0x10000000 would be both writable and executable"},
  };
  for (auto& t : cases) {
    SCOPED_TRACE(t.what);
    Kernel k;
    add_core_services(k);
    std::string got = load(t.bytes, k);
    if (t.refusal) {
      EXPECT_TRUE(contains(got, t.refusal)) << got;
      continue;
    }
    ASSERT_EQ(got, "loaded");
    RunOutcome o = k.run();
    EXPECT_EQ(o.stop, Stop::Exited) << o.message;
  }
}

// The pages of each kind of segment give the guest what the segment says,
// however they lie: writable data, read-only code, non-executable data.
TEST_F(DamagedElf, EachPageGetsTheAccessOfItsSegments) {
  std::vector<uint8_t> b = with_headers(alternating(4));
  Kernel k;
  add_core_services(k);
  ASSERT_EQ(load(b, k), "loaded");
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t page = 0x10000000 + i * 0x1000;
    EXPECT_TRUE(k.memory().is_mapped(page, 0x1000, false)) << i;
    EXPECT_EQ(k.memory().is_mapped(page, 0x1000, true), i % 2 == 1) << i;
  }
  EXPECT_FALSE(k.memory().is_mapped(0x10004000, 1, false));
}

TEST_F(DamagedElf, ArgumentsLargerThanAQuarterOfTheStackAreRefused) {
  std::string path = dir.write_file("image", good).string();
  struct {
    std::vector<std::string> argv;
    bool fits;
  } cases[] = {
      {{"image", std::string(200 * 1024, 'a')}, true},
      {{"image", std::string(300 * 1024, 'a')}, false},
      {std::vector<std::string>(40000, "abcdef"), false},  // many short ones add up too
  };
  for (auto& t : cases) {
    Kernel k;
    add_core_services(k);
    if (!t.fits) {
      EXPECT_THROW(k.load(path, t.argv), LoadError) << t.argv.size();
      continue;
    }
    k.load(path, t.argv);
    uint32_t sp = k.initial_stack_pointer();
    EXPECT_EQ(k.memory().read_u32(sp), t.argv.size());
    EXPECT_EQ(k.memory().read_cstr(k.memory().read_u32(sp + 8)), t.argv[1]);
  }
}

// Symbol names must end inside their string table and stay short: a table
// without terminators would otherwise give each symbol the rest of the file.
TEST_F(DamagedElf, SymbolNamesStayInsideTheirTableAndShort) {
  ElfImage img = ElfImage::parse(good, "x");
  auto strtab = std::find_if(img.sections.begin(), img.sections.end(),
                             [](const Section& s) { return s.name == ".strtab"; });
  ASSERT_NE(strtab, img.sections.end());
  ASSERT_TRUE(img.symbol_address("count_call"));
  size_t header = get32(good, 32) + size_t(strtab - img.sections.begin()) * 40;
  struct {
    const char* what;
    std::string table;
    size_t max_name;
  } cases[] = {
      {"no terminator at all", std::string(3000, 'A'), 0},
      {"one name of 2999 bytes", std::string(2999, 'A') + '\0', 1024},
  };
  for (auto& t : cases) {
    SCOPED_TRACE(t.what);
    // The string table moved to the end of the file, with the trailer
    // after it full of text too.
    std::vector<uint8_t> b = good;
    put32(b, header + 16, uint32_t(b.size()));
    put32(b, header + 20, uint32_t(t.table.size()));
    b.insert(b.end(), t.table.begin(), t.table.end());
    b.insert(b.end(), 5000, 'B');
    ElfImage damaged = ElfImage::parse(b, "x");
    for (const Symbol& s : damaged.symbols)
      EXPECT_LE(s.name.size(), t.max_name) << s.name.substr(0, 40);
    EXPECT_EQ(damaged.entry, img.entry);  // the image itself is still fine
  }
}

// Random damage to the real image, mostly in its headers: the loader either
// refuses with one line or the image loads and runs until it exits or
// faults; the host survives every case.
TEST_F(DamagedElf, RandomCorruptionsNeverCrashTheHost) {
  std::mt19937 rng(20261218);
  size_t headers_end = phdr(3);
  int loaded = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> b = good;
    int damage = 1 + int(rng() % 4);
    for (int i = 0; i < damage; ++i) {
      switch (rng() % 4) {
        case 0: b[rng() % headers_end] = uint8_t(rng()); break;             // one header byte
        case 1: put32(b, 24 + 4 * (rng() % 7), rng()); break;               // one header word
        case 2: put32(b, phdr(rng() % 3) + 4 * (rng() % 8), rng()); break;  // one segment field
        case 3: b.resize(rng() % b.size()); break;                          // cut short
      }
      if (b.size() < headers_end) break;
    }
    SCOPED_TRACE(round);
    KernelConfig c = dir.config();
    c.instruction_limit = 20000;
    Kernel k(c);
    add_core_services(k);
    std::string got = load(b, k);
    if (got != "loaded") {
      ++refused;
      continue;
    }
    ++loaded;
    RunOutcome o = k.run();
    if (o.stop == Stop::Fault) {
      EXPECT_FALSE(o.message.empty());
      EXPECT_EQ(o.message.find('\n'), std::string::npos) << o.message;
    } else {
      EXPECT_EQ(o.stop, Stop::Exited);
    }
  }
  // Both ways out were taken: the damage is neither always fatal nor always harmless.
  EXPECT_GT(loaded, 20);
  EXPECT_GT(refused, 20);
}
