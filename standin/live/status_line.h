// One line on the terminal, rewritten in place while live play runs; never
// written when standard output is not a terminal.
#pragma once
#include <cstdint>
#include <string>

namespace vyros {

class StatusLine {
 public:
  StatusLine();
  ~StatusLine() { clear(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // True when the line is due again: 100 ms or more since the last one.
  bool due(uint64_t now_us) const { return on_ && (!shown_ || now_us - last_us_ >= kPeriodUs); }
  void show(uint64_t now_us, const std::string& text);
  void clear();

 private:
  static constexpr uint64_t kPeriodUs = 100000;  // at most 10 lines a second
  bool on_;
  bool shown_ = false;
  uint64_t last_us_ = 0;
};

}  // namespace vyros
