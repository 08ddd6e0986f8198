#include "raw_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace vyros {
namespace {

// One terminal at a time: its descriptor and its settings before raw mode,
// in plain globals a signal handler may read.
std::atomic<int> g_fd{-1};
struct termios g_saved;
struct termios g_raw;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                  SIGBUS, SIGFPE,  SIGILL, SIGABRT};
struct sigaction g_previous[NSIG];

void set(const struct termios& t) {
  int fd = g_fd.load();
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &t);
}

// Restores the terminal, then hands the signal to whoever had it before:
// their handler, or the default action.
void on_signal(int signal) {
  restore_terminal();
  struct sigaction& prev = g_previous[signal];
  if (prev.sa_handler == SIG_IGN) return;
  if (prev.sa_handler == SIG_DFL) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  if (prev.sa_flags & SA_SIGINFO) return;  // never installed for these here
  prev.sa_handler(signal);
  // The process goes on (the first Ctrl-C asks for an orderly end): the
  // terminal stays a remote until then, unless that handler has made the
  // signal end the process.
  struct sigaction now {};
  if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == on_signal) set(g_raw);
}

void on_stop(int) {
  restore_terminal();
  ::signal(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);  // stops here until SIGCONT
}

void on_continue(int) {
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  set(g_raw);
}

void install_handlers() {
  for (int s : kEndingSignals) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(s, &action, &g_previous[s]);
  }
  using Handler = void (*)(int);
  for (auto [s, handler] : {std::pair<int, Handler>{SIGTSTP, on_stop}, {SIGCONT, on_continue}}) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(s, &action, nullptr);
  }
}

// Handlers installed after this unit's (another unit catching Ctrl-C) take
// over; the handler of this unit is chained only where it was installed
// last, and exit() and the destructor restore in every case.
void uninstall_handlers() {
  for (int s : kEndingSignals) {
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == on_signal)
      sigaction(s, &g_previous[s], nullptr);
  }
  ::signal(SIGTSTP, SIG_DFL);
  ::signal(SIGCONT, SIG_DFL);
}

}  // namespace

void restore_terminal() { set(g_saved); }

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  // A background job may not set the terminal: it would be stopped.
  if (!::isatty(fd) || ::tcgetpgrp(fd) != ::getpgrp() || g_fd.load() >= 0) return;
  if (::tcgetattr(fd, &g_saved) != 0) return;
  g_raw = g_saved;
  g_raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN);
  g_raw.c_iflag &= ~tcflag_t(ICRNL | IXON);
  g_raw.c_cc[VMIN] = 0;
  g_raw.c_cc[VTIME] = 0;
  g_fd = fd;
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(restore_terminal); });
  install_handlers();
  if (::tcsetattr(fd, TCSANOW, &g_raw) != 0) {
    uninstall_handlers();
    g_fd = -1;
    return;
  }
  active_ = true;
}

RawTerminal::~RawTerminal() {
  if (!active_) return;
  restore_terminal();
  uninstall_handlers();
  g_fd = -1;
}

std::string RawTerminal::take_typed() {
  std::string typed;
  if (!active_) return typed;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) break;
    char piece[64];
    ssize_t n = ::read(fd_, piece, sizeof piece);
    if (n <= 0) break;
    typed.append(piece, size_t(n));
  }
  return typed;
}

}  // namespace vyros
