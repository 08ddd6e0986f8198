#include "live/interrupt.h"

#include <signal.h>

#include <atomic>

namespace vyros {

namespace {

std::atomic<bool> g_interrupted{false};

void on_interrupt(int signal) {
  if (g_interrupted.exchange(true)) {
    // Still not taken since the last one: the guest is not listening.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
}

}  // namespace

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool take_interrupt() { return g_interrupted.exchange(false); }

}  // namespace vyros
