// Ends a run of the emulator that takes longer than its limit of host time.
//
// The emulator's own timeout starts a thread per run that wakes every few
// microseconds to look at the clock, which costs a good part of a core for
// as long as the guest runs. This thread sleeps until the deadline instead,
// and between runs until it is armed again.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vyros {

class Watchdog {
 public:
  // stop is called on the watchdog's thread; it must only ask the run to end.
  explicit Watchdog(std::function<void()> stop);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // From now until disarm(): once the deadline has passed, stop is called,
  // and again every millisecond, since a request that reaches the emulator
  // before its run has begun is forgotten.
  void arm(std::chrono::steady_clock::time_point deadline);
  // Returns whether the limit passed. No stop is called after it returns.
  bool disarm();

 private:
  void watch();

  std::function<void()> stop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool expired_ = false;
  bool quit_ = false;
  std::thread thread_;  // started by the first arm()
};

}  // namespace vyros
