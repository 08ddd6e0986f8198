/*
 * One thread sleeps until the deadline given to arm(), then calls stop_ about every millisecond
 * until disarm(). The state they share is guarded by mutex_, and watch() looks at it afresh after
 * each wake, so a spurious wake only leads to another wait.
 */
#include "watchdog.h"

namespace vyros {

using std::chrono::steady_clock;

Watchdog::Watchdog(std::function<void()> stop) : stop_(std::move(stop)) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::arm(steady_clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
    expired_ = false;
  }
  if (!thread_.joinable()) thread_ = std::thread(&Watchdog::watch, this);
  wake_.notify_one();
}

bool Watchdog::disarm() {
  std::lock_guard lock(mutex_);
  deadline_.reset();
  return expired_;
}

// stop_ runs with the lock held, so disarm() waits for a stop in progress.
void Watchdog::watch() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!deadline_) {
      wake_.wait(lock);
    } else if (steady_clock::now() < *deadline_) {
      wake_.wait_until(lock, *deadline_);
    } else {
      expired_ = true;
      stop_();
      // Waiting releases the lock, which lets disarm() in between two stops.
      wake_.wait_for(lock, std::chrono::milliseconds(1));
    }
  }
}

}  // namespace vyros
