// ctest-labels: guest
// The command and package records in the built player executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/elf_image.h"
#include "guest.h"

namespace {

constexpr uint32_t kShfWrite = 0x1, kShfAlloc = 0x2, kShfExec = 0x4;
constexpr uint32_t kShtProgbits = 1;

std::vector<uint8_t> record(std::initializer_list<std::string> parts) {
  std::vector<uint8_t> out;
  for (const std::string& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Expected {
  const char* section;
  const char* symbol;
  uint32_t align;
  std::vector<uint8_t> bytes;
};

class Metadata : public ::testing::Test {
 protected:
  vyros::ElfImage image =
      vyros::ElfImage::read_file(vyros::test::guest_image_path("view_backend_daxo"));
};

TEST_F(Metadata, RecordsAreExactAndReadOnly) {
  using namespace std::string_literals;
  const Expected records[] = {
      {".vyros.cmdmeta", "g_cmdmeta_0", 32,
       record({"VCMD"s, "\x01\0\0\0"s, "Play a DAXO audio file in a dedicated backend.\0"s,
               "view_backend_daxo /audio/track.daxo\0"s, "\0"s})},
      {".vyros.pkgmeta", "g_pkgmeta_0", 4,
       record({"VPKG"s, "\x01\0\0\0"s, "view_backend_daxo\0"s, "3\0"s, "\0"s})},
  };
  ASSERT_EQ(records[0].bytes.size(), 92u);
  ASSERT_EQ(records[1].bytes.size(), 29u);
  for (const Expected& e : records) {
    SCOPED_TRACE(e.section);
    const vyros::Section* s = image.section(e.section);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, kShtProgbits);
    EXPECT_EQ(s->size, e.bytes.size());
    EXPECT_EQ(s->align, e.align);
    EXPECT_EQ(s->addr % e.align, 0u);
    EXPECT_EQ(s->flags & (kShfWrite | kShfAlloc | kShfExec), kShfAlloc);
    ASSERT_LE(size_t(s->offset) + s->size, image.bytes.size());
    std::vector<uint8_t> in_file(image.bytes.begin() + s->offset,
                                 image.bytes.begin() + s->offset + s->size);
    EXPECT_EQ(in_file, e.bytes);
    EXPECT_EQ(image.symbol_address(e.symbol), s->addr);

    // Inside a loaded segment that is readable and neither writable nor
    // executable: the read-only data segment.
    int holders = 0;
    for (const vyros::Segment& seg : image.segments) {
      if (s->addr < seg.vaddr || s->addr + s->size > seg.vaddr + seg.filesz) continue;
      ++holders;
      EXPECT_TRUE(seg.read);
      EXPECT_FALSE(seg.write);
      EXPECT_FALSE(seg.exec);
      EXPECT_EQ(seg.offset + (s->addr - seg.vaddr), s->offset);
    }
    EXPECT_EQ(holders, 1);
  }
}

TEST_F(Metadata, ReadOnlySegmentAlsoHoldsTheConstantStrings) {
  const vyros::Section* rodata = image.section(".rodata");
  const vyros::Section* cmd = image.section(".vyros.cmdmeta");
  ASSERT_NE(rodata, nullptr);
  ASSERT_NE(cmd, nullptr);
  for (const vyros::Segment& seg : image.segments) {
    bool holds_cmd = cmd->addr >= seg.vaddr && cmd->addr < seg.vaddr + seg.memsz;
    bool holds_rodata = rodata->addr >= seg.vaddr && rodata->addr < seg.vaddr + seg.memsz;
    EXPECT_EQ(holds_cmd, holds_rodata);
  }
}

}  // namespace
