// A terminal read key by key, as a remote: no echo, no line editing, every
// byte as it is typed; Ctrl-C and Ctrl-Z still send their signals. The
// terminal's settings are put back on every way out: when the object goes
// (a return or an exception), at exit(), and before the process ends on a
// signal (INT, TERM, HUP, QUIT, and the faults SEGV, BUS, FPE, ILL, ABRT),
// whichever handler runs first. Ctrl-Z gives the shell its terminal back
// and raw mode returns once the process is continued.
#pragma once
#include <string>

namespace vyros {

class RawTerminal {
 public:
  // Raw mode on fd when it is a terminal the process can set; otherwise
  // nothing changes and active() is false.
  explicit RawTerminal(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool active() const { return active_; }
  // The bytes typed since the last call, without waiting.
  std::string take_typed();

 private:
  int fd_;
  bool active_ = false;
};

// Puts back the settings of the terminal in raw mode now, if any. Safe in
// a signal handler; a handler that ends the process itself calls it.
void restore_terminal();

}  // namespace vyros
