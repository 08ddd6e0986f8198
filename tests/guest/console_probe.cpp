// Console probe: floods or pokes standard output, as argv[1] says.
//   flood N   writes N MiB to descriptor 1 in writes of 64 KiB; returns 0,
//             or 1 when a write took less than asked
//   empty     a write of 0 bytes from a valid buffer, then "after\n"
#include <stdint.h>
#include <unistd.h>

#include "probe_args.h"

namespace {

constexpr uint32_t kChunk = 64 * 1024;
char g_chunk[kChunk];

uint32_t number(const char* s) {
  uint32_t v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + uint32_t(*s++ - '0');
  return v;
}

int flood(uint32_t mib) {
  for (uint32_t i = 0; i < kChunk; ++i) g_chunk[i] = char('a' + i % 26);
  for (uint32_t n = 0; n < mib * (1024 * 1024 / kChunk); ++n)
    if (write(1, g_chunk, kChunk) != int(kChunk)) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 50;
  if (same(argv[1], "flood") && argc > 2) return flood(number(argv[2]));
  if (same(argv[1], "empty")) {
    if (write(1, g_chunk, 0) != 0) return 1;
    write(1, "after\n", 6);
    return 0;
  }
  return 51;
}
