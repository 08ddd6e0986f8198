// The two records a vyros program carries for the system's shell, read from
// its file: the command record (.vyros.cmdmeta: description, example
// command line) and the package record (.vyros.pkgmeta: package name and
// its second string). Both are a 4-byte magic, a 32-bit little-endian
// version (1), then NUL-terminated strings ending with an empty one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/elf_image.h"

namespace vyros {

struct ProgramRecords {
  std::string description, example;      // .vyros.cmdmeta
  std::string package, package_version;  // .vyros.pkgmeta
};

struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Far above what a shell shows for one command; a larger record is refused.
constexpr size_t kMaxRecordBytes = 4096;

// The strings of one record of this magic ("VCMD", "VPKG"). A record that is
// too large, too short, of another magic or version, with a string that is
// unterminated or holds a control character, or with anything after the
// empty string, throws RecordError with a one-line reason.
std::vector<std::string> parse_record(const uint8_t* bytes, size_t size, const char* magic);

// Both records of an executable, each with exactly two strings; throws
// RecordError naming the section that is missing or malformed.
ProgramRecords read_program_records(const ElfImage& image);

}  // namespace vyros
