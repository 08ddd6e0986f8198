#include "core/program_records.h"

#include <cstring>

namespace vyros {
namespace {

constexpr uint32_t kRecordVersion = 1;
constexpr size_t kHeaderBytes = 8;  // magic and version
constexpr uint32_t kShtProgbits = 1;

[[noreturn]] void fail(const std::string& why) { throw RecordError(why); }

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The section's bytes in the file, as two strings of the record.
std::vector<std::string> section_strings(const ElfImage& image, const char* name,
                                         const char* magic) {
  const Section* s = image.section(name);
  if (!s) fail(std::string("no ") + name + " section");
  if (s->type != kShtProgbits) fail(std::string(name) + " holds no bytes in the file");
  if (uint64_t(s->offset) + s->size > image.bytes.size())
    fail(std::string(name) + " lies past the end of the file");
  try {
    std::vector<std::string> strings = parse_record(image.bytes.data() + s->offset, s->size, magic);
    if (strings.size() != 2) fail("holds " + std::to_string(strings.size()) + " strings, not 2");
    return strings;
  } catch (const RecordError& e) {
    fail(std::string(name) + ": " + e.what());
  }
}

}  // namespace

std::vector<std::string> parse_record(const uint8_t* bytes, size_t size, const char* magic) {
  if (size > kMaxRecordBytes)
    fail(std::to_string(size) + " bytes, more than " + std::to_string(kMaxRecordBytes));
  if (size < kHeaderBytes + 1) fail("shorter than its header and end");
  if (std::memcmp(bytes, magic, 4) != 0) fail(std::string("its magic is not ") + magic);
  uint32_t version = le32(bytes + 4);
  if (version != kRecordVersion) fail("version " + std::to_string(version) + ", not 1");
  std::vector<std::string> strings;
  size_t at = kHeaderBytes;
  for (;;) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(bytes + at, 0, size - at));
    if (!end) fail("a string without its NUL");
    size_t length = size_t(end - (bytes + at));
    if (length == 0) break;
    for (size_t i = at; i < at + length; ++i)
      if (bytes[i] < 0x20 || bytes[i] == 0x7F) fail("a string holds a control character");
    strings.emplace_back(reinterpret_cast<const char*>(bytes + at), length);
    at += length + 1;
  }
  if (at + 1 != size) fail(std::to_string(size - at - 1) + " bytes after the list's end");
  return strings;
}

ProgramRecords read_program_records(const ElfImage& image) {
  std::vector<std::string> command = section_strings(image, ".vyros.cmdmeta", "VCMD");
  std::vector<std::string> package = section_strings(image, ".vyros.pkgmeta", "VPKG");
  return {command[0], command[1], package[0], package[1]};
}

}  // namespace vyros
