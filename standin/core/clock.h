// The kernel's clock. Virtual by default: time stands still while the guest
// computes and moves on only when it sleeps, so runs are fast and exactly
// repeatable. In real-time mode it follows the host's steady clock and
// sleeps really wait, but never past the deadline of the run's time limit.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

namespace vyros {

// A point in host time by which work must end; nullopt: none.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Whether the deadline has come.
bool passed(const Deadline& deadline);

class Clock {
 public:
  explicit Clock(bool real_time = false);
  bool real_time() const { return real_time_; }
  uint64_t now_us() const;    // microseconds since the process started
  uint32_t ticks_ms() const;  // now in ms, modulo 2^32, plus tick_offset
  // Virtual: advances at once. Real: waits, and ends early at the deadline.
  void sleep_us(uint64_t us);
  void advance_us(uint64_t us);                             // virtual only: move time on (tests)
  void set_tick_offset(uint32_t ms) { tick_offset_ = ms; }  // start near a wrap

  // The host time at which the current run's time limit ends it; the
  // kernel sets it while a run lasts.
  void set_deadline(Deadline deadline) { deadline_ = deadline; }
  const Deadline& deadline() const { return deadline_; }

 private:
  bool real_time_;
  uint64_t virtual_us_ = 0;
  uint64_t start_ns_ = 0;
  uint32_t tick_offset_ = 0;
  Deadline deadline_;
};

}  // namespace vyros
