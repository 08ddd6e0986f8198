#include "services/interrupt.h"

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "process_guard.h"

namespace vyros {

namespace {

std::atomic<bool> g_interrupted{false};
// Held while the wake runs: once catch_interrupts has replaced it, the one
// before runs no more (it may reach into what its owner tears down next).
std::mutex g_wake_lock;
void (*g_wake)() = nullptr;
sem_t g_caught;  // posted by the handler, taken by the waker thread

void on_interrupt(int signal) {
  if (g_interrupted.exchange(true)) {
    // Still not taken since the last one: the guest is not listening. The
    // process ends as the signal ends it, leaving no partial output behind.
    remove_partial_files();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  sem_post(&g_caught);  // safe in a signal handler
}

// Sleeps until an interrupt comes, never waking otherwise.
void run_waker() {
  for (;;) {
    if (sem_wait(&g_caught) != 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(g_wake_lock);
    if (g_wake) g_wake();
  }
}

}  // namespace

void catch_interrupts(void (*wake)()) {
  {
    std::lock_guard<std::mutex> lock(g_wake_lock);
    g_wake = wake;
  }
  static std::once_flag started;
  std::call_once(started, [] {
    sem_init(&g_caught, 0, 0);
    std::thread(run_waker).detach();
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  });
}

bool take_interrupt() { return g_interrupted.exchange(false); }

}  // namespace vyros
