// Shared by the probe programs: picking the mode named in argv[1] without
// the runtime's string functions, which some probes exist to test.
#pragma once

namespace {

bool same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace
