// The reader of a program's command and package records, and
// vyros-run --describe on the player and on files that are not what it
// reads: one line and status 1 for each.
#include <gtest/gtest.h>

#include <string>

#include "core/elf_image.h"
#include "core/program_records.h"
#include "guest.h"

namespace {

using namespace std::string_literals;
using vyros::parse_record;
using vyros::RecordError;

std::string refusal(const std::string& bytes) {
  try {
    parse_record(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "VCMD");
  } catch (const RecordError& e) {
    return e.what();
  }
  return "";
}

TEST(ProgramRecords, ReadsTheStringsOfAWellFormedRecord) {
  std::string bytes = "VCMD\x01\0\0\0"s + "Say hi.\0"s + "hi there\0"s + "\0"s;
  auto strings = parse_record(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "VCMD");
  EXPECT_EQ(strings, (std::vector<std::string>{"Say hi.", "hi there"}));
  std::string largest = "VCMD\x01\0\0\0"s + std::string(vyros::kMaxRecordBytes - 10, 'x') + "\0\0"s;
  EXPECT_EQ(refusal(largest), "");
}

TEST(ProgramRecords, RefusesEachMalformedRecordWithItsReason) {
  const std::string head = "VCMD\x01\0\0\0"s;
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  // clang-format off
  const Case cases[] = {
      {"empty",               "",                                        "shorter than its header and end"},
      {"header only",         head,                                      "shorter than its header and end"},
      {"other magic",         "VPKG\x01\0\0\0a\0\0"s,                    "its magic is not VCMD"},
      {"version 2",           "VCMD\x02\0\0\0a\0\0"s,                    "version 2, not 1"},
      {"high version byte",   "VCMD\x01\0\0\x01"s + "a\0\0"s,            "version 16777217, not 1"},
      {"unterminated",        head + "abc",                              "a string without its NUL"},
      {"list not ended",      head + "abc\0"s,                           "a string without its NUL"},
      {"bytes after the end", head + "a\0\0junk"s,                       "4 bytes after the list's end"},
      {"control character",   head + "a\nb\0\0"s,                        "a string holds a control character"},
      {"escape sequence",     head + "\x1b[2Ja\0\0"s,                    "a string holds a control character"},
      {"delete",              head + "a\x7f\0\0"s,                       "a string holds a control character"},
      {"oversized",           head + std::string(vyros::kMaxRecordBytes, 'x') + "\0\0"s,
                              "4106 bytes, more than 4096"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.reason) << c.what;
}

TEST(ProgramRecords, ThePlayersRecords) {
  auto image = vyros::ElfImage::read_file(vyros::test::guest_image_path("view_backend_daxo"));
  vyros::ProgramRecords r = vyros::read_program_records(image);
  EXPECT_EQ(r.description, "Play a DAXO audio file in a dedicated backend.");
  EXPECT_EQ(r.example, "view_backend_daxo /audio/track.daxo");
  EXPECT_EQ(r.package, "view_backend_daxo");
  EXPECT_EQ(r.package_version, "3");
}

TEST(Describe, PrintsThePlayersRecordsAsTextAndJson) {
  std::string player = vyros::test::guest_image_path("view_backend_daxo");
  auto text = vyros::test::run_vyros_run({"--describe", player});
  EXPECT_EQ(text.exit_status, 0) << text.stderr_text;
  EXPECT_EQ(text.stdout_text,
            "description: Play a DAXO audio file in a dedicated backend.\n"
            "example: view_backend_daxo /audio/track.daxo\n"
            "package: view_backend_daxo\n"
            "package version: 3\n");
  auto json = vyros::test::run_vyros_run({"--describe", "--json", player});
  EXPECT_EQ(json.exit_status, 0) << json.stderr_text;
  EXPECT_EQ(json.stdout_text,
            "{\n"
            "  \"description\": \"Play a DAXO audio file in a dedicated backend.\",\n"
            "  \"example\": \"view_backend_daxo /audio/track.daxo\",\n"
            "  \"package\": {\n"
            "    \"name\": \"view_backend_daxo\",\n"
            "    \"version\": \"3\"\n"
            "  }\n"
            "}\n");
}

// A copy of the player with one record's bytes changed in place: the
// section stays where it is, its contents are what the case makes them.
TEST(Describe, NamesWhatIsWrongInOneLineWithStatusOne) {
  vyros::test::TempRoot root;
  std::string player = vyros::test::guest_image_path("view_backend_daxo");
  auto image = vyros::ElfImage::read_file(player);
  const vyros::Section* cmd = image.section(".vyros.cmdmeta");
  const vyros::Section* pkg = image.section(".vyros.pkgmeta");
  ASSERT_TRUE(cmd && pkg);
  auto patched = [&](const vyros::Section* s, size_t at, char byte) {
    std::string bytes(image.bytes.begin(), image.bytes.end());
    bytes[s->offset + at] = byte;
    return bytes;
  };
  struct Case {
    const char* name;
    std::string contents;
    std::string line;  // after "vyros-run: PATH: "
  };
  const Case cases[] = {
      {"text", "not a program\n", "not an ELF file"},
      {"no_records", std::string(), "no .vyros.cmdmeta section"},
      {"bad_magic", patched(cmd, 0, 'X'), ".vyros.cmdmeta: its magic is not VCMD"},
      {"one_string", patched(cmd, 55, '\0'),  // the example's first byte
       ".vyros.cmdmeta: 36 bytes after the list's end"},
      {"package_unterminated", patched(pkg, 28, 'x'), ".vyros.pkgmeta: a string without its NUL"},
  };
  std::string probe = vyros::test::guest_image_path("kernel_probe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.contents.empty() ? probe : root.write_file(c.name, c.contents).string();
    auto r = vyros::test::run_vyros_run({"--describe", path});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.stderr_text, "vyros-run: " + path + ": " + c.line + "\n");
  }
  auto missing = vyros::test::run_vyros_run({"--describe", root.path().string() + "/none"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.stderr_text, "vyros-run: " + root.path().string() + "/none: no such file\n");
  auto usage = vyros::test::run_vyros_run({"--describe"});
  EXPECT_EQ(usage.exit_status, 2);
}

}  // namespace
