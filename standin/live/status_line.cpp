#include "live/status_line.h"

#include <unistd.h>

#include <cstdio>

namespace vyros {

StatusLine::StatusLine() : on_(::isatty(STDOUT_FILENO) == 1) {}

void StatusLine::show(uint64_t now_us, const std::string& text) {
  // Carriage return, the text, then erase the rest of the old line.
  std::fprintf(stdout, "\r%s\x1b[K", text.c_str());
  std::fflush(stdout);
  shown_ = true;
  last_us_ = now_us;
}

void StatusLine::clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stdout);
  std::fflush(stdout);
  shown_ = false;
}

}  // namespace vyros
