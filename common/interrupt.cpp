#include "interrupt.h"

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "process_guard.h"

namespace vyros {

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_first_signal{0};
// Held while the wake runs: once catch_interrupts has replaced it, the one
// before runs no more (it may reach into what its owner tears down next).
std::mutex g_wake_lock;
void (*g_wake)() = nullptr;
sem_t g_caught;  // posted by the handler, taken by the waker thread
std::atomic<bool> g_terminating{false};

void end_by(int signal) {
  remove_partial_files();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void on_interrupt(int signal) {
  int none = 0;
  g_first_signal.compare_exchange_strong(none, signal);
  if (signal != SIGINT) g_terminating.store(true);
  if (g_interrupted.exchange(true)) {
    // Still not taken since the last one: the guest is not listening. The
    // process ends as the signal ends it, leaving no partial output behind.
    end_by(signal);
  }
  sem_post(&g_caught);  // safe in a signal handler
}

// Sleeps until an interrupt comes, never waking otherwise.
void run_waker() {
  for (;;) {
    if (sem_wait(&g_caught) != 0 && errno == EINTR) continue;
    {
      std::lock_guard<std::mutex> lock(g_wake_lock);
      if (g_wake) g_wake();
    }
    if (g_terminating.load()) {
      std::this_thread::sleep_for(std::chrono::seconds(kTermGraceS));
      end_by(g_first_signal.load());
    }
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
    // A hangup ignored from the start (nohup) stays ignored.
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
      sigaction(SIGHUP, &action, nullptr);
  });
}

bool take_interrupt() { return g_interrupted.exchange(false); }

void end_if_interrupted() {
  if (int signal = g_first_signal.load()) end_by(signal);
}

}  // namespace vyros
