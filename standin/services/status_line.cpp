#include "services/status_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "clock_text.h"

namespace vyros {

std::string status_text(const PlayStatus& s) {
  std::string text = s.paused ? "(Paused) " : "";
  text += clock_text(s.played_ms);
  if (s.duration_ms) {
    uint64_t played = std::min(s.played_ms, *s.duration_ms);
    uint64_t percent = *s.duration_ms ? played * 100 / *s.duration_ms : 100;
    // Time left rounded up, so that it reaches 00:00 with the total.
    uint64_t left = (*s.duration_ms - played + 999) / 1000 * 1000;
    text += " / " + clock_text(*s.duration_ms) + " (" + std::to_string(percent) + "%) -" +
            clock_text(left);
  }
  if (!s.name.empty()) text += " " + s.name;
  if (s.underruns > 0)
    text += " | " + std::to_string(s.underruns) + (s.underruns == 1 ? " underrun" : " underruns");
  return text;
}

StatusLine::StatusLine() : on_(::isatty(STDOUT_FILENO) == 1) {}

void StatusLine::show(uint64_t now_us, const std::string& text) {
  last_us_ = now_us;
  if (shown_ && text == text_) return;  // the terminal shows it already
  // Carriage return, the text, then erase the rest of the old line.
  std::fprintf(stdout, "\r%s\x1b[K", text.c_str());
  std::fflush(stdout);
  shown_ = true;
  text_ = text;
}

void StatusLine::keep() {
  if (!shown_) return;
  std::fputs("\n", stdout);
  std::fflush(stdout);
  shown_ = false;
  text_.clear();
}

void StatusLine::clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stdout);
  std::fflush(stdout);
  shown_ = false;
  text_.clear();
}

}  // namespace vyros
