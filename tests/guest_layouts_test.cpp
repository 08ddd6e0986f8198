// ctest-labels: guest
// The layouts the tests read guest records by (app_layout.h, file_layout.h,
// generated from the guest compiler) against the images they are used on:
// a layout from another compiler or other options would put the fields
// elsewhere and give the records other sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <vyros/daxo_format.h>

#include "app_layout.h"
#include "core/elf_image.h"
#include "file_layout.h"
#include "harness/guest.h"
#include "stdio_fixture.h"

namespace {

using vyros::ElfImage;
using vyros::test::guest_image_path;

uint32_t symbol_size(const ElfImage& image, const std::string& name) {
  for (const vyros::Symbol& s : image.symbols)
    if (s.name == name) return s.size;
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

TEST(GuestLayouts, EachRecordHasTheGeneratedSizeInTheImage) {
  struct Case {
    const char* image;
    const char* symbol;
    uint32_t size;
  };
  const Case cases[] = {
      {"view_backend_daxo", "app", app_layout::record_size},
      {"runtime_test_image", "g_stdin", file_layout::record_size},
      {"runtime_test_image", "g_stdout", file_layout::record_size},
      {"runtime_test_image", "g_stderr", file_layout::record_size},
      // The player's heap, which the DAXO tools hold coded files to.
      {"view_backend_daxo", "g_heap", VYROS_DAXO_PLAYER_HEAP_BYTES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.symbol);
    EXPECT_EQ(symbol_size(ElfImage::read_file(guest_image_path(c.image)), c.symbol), c.size);
  }
  // A stream record is eleven 32-bit words; the player's stream buffer is
  // the format's.
  EXPECT_EQ(file_layout::record_size, 44u);
  EXPECT_EQ(app_layout::stream_buf_size, uint32_t(VYROS_DAXO_STREAM_BUFFER_BYTES));
}

// The runtime's own readers of a field find it where the layout puts it.
TEST(GuestLayouts, TheRuntimeReadsStreamFieldsWhereTheLayoutPutsThem) {
  struct Case {
    const char* reader;
    uint32_t offset;
  };
  const Case cases[] = {{"feof", file_layout::eof}, {"ferror", file_layout::error}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    stdio_test::StdioGuest s;
    uint32_t f = s.descriptor_stream(1);
    EXPECT_EQ(s.g.call_i(c.reader, {f}), 0);
    s.g.set_u32(f + c.offset, 7);
    EXPECT_EQ(s.g.call_i(c.reader, {f}), 7);
  }
}

}  // namespace
