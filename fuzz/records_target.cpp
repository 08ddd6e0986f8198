// Fuzz target: the reader of a program's command and package records
// (vyros-run --describe), a host function on untrusted files. The first
// byte chooses what the rest is: 0, one record, whose strings, once read,
// must lay out to exactly the bytes read; otherwise a whole executable,
// whose records are read as --describe reads them. Either way a bad input
// may only be refused with RecordError or LoadError.
#include <cstring>

#include "core/kernel.h"
#include "core/program_records.h"
#include "guest_fuzzer.h"

using vyros::fuzz::finding;
using vyros::fuzz::printable;

namespace {

void check_one_record(const uint8_t* data, size_t size) {
  std::vector<std::string> strings;
  try {
    strings = vyros::parse_record(data, size, "VCMD");
  } catch (const vyros::RecordError&) {
    return;
  }
  std::string laid_out("VCMD\x01\0\0\0", 8);
  for (const std::string& s : strings) laid_out += s + '\0';
  laid_out += '\0';
  if (laid_out.size() != size || std::memcmp(laid_out.data(), data, size) != 0)
    finding("record " + printable(std::string(data, data + size)) +
            " read as strings that lay out to " + printable(laid_out));
}

void check_executable(const uint8_t* data, size_t size) {
  try {
    vyros::read_program_records(vyros::ElfImage::parse({data, data + size}, "fuzzed"));
  } catch (const vyros::RecordError&) {
  } catch (const vyros::LoadError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] == 0)
    check_one_record(data + 1, size - 1);
  else
    check_executable(data + 1, size - 1);
  return 0;
}
