/*
 * Drops the fraction of a second and shows hours only from 3600 s on: 3723500 ms gives "1:02:03".
 */
#include "clock_text.h"

#include <cstdio>

namespace vyros {

std::string clock_text(uint64_t ms) {
  unsigned long long s = ms / 1000;
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%02llu:%02llu", s / 60, s % 60);
  return text;
}

}  // namespace vyros
