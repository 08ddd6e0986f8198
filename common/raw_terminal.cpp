#include "raw_terminal.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace vyros {
namespace {

termios g_saved;
int g_fd = -1;
std::atomic<bool> g_held{false};

}  // namespace

bool hold_raw_terminal(int fd) {
  if (g_held.load() || !::isatty(fd)) return true;
  termios t;
  if (::tcgetattr(fd, &t) != 0) return false;
  g_saved = t;
  g_fd = fd;
  t.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
  t.c_iflag &= ~tcflag_t(IXON);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  static bool registered = false;
  if (!registered) registered = std::atexit(restore_terminal) == 0;
  if (::tcsetattr(fd, TCSAFLUSH, &t) != 0) return false;
  g_held.store(true);
  return true;
}

void restore_terminal() {
  if (!g_held.exchange(false)) return;
  ::tcsetattr(g_fd, TCSAFLUSH, &g_saved);
}

}  // namespace vyros
