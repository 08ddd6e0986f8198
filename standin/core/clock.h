// The kernel's clock. Virtual by default: time stands still while the guest
// computes and moves on only when it sleeps, so runs are fast and exactly
// repeatable. In real-time mode it follows the host's steady clock and
// sleeps really wait.
#pragma once
#include <cstdint>

namespace vyros {

class Clock {
 public:
  explicit Clock(bool real_time = false);
  bool real_time() const { return real_time_; }
  uint64_t now_us() const;               // microseconds since the process started
  uint32_t ticks_ms() const;             // now in ms, modulo 2^32, plus tick_offset
  void sleep_us(uint64_t us);            // virtual: advance at once; real: wait
  void advance_us(uint64_t us);          // virtual only: move time on (tests)
  void set_tick_offset(uint32_t ms) { tick_offset_ = ms; }  // start near a wrap

 private:
  bool real_time_;
  uint64_t virtual_us_ = 0;
  uint64_t start_ns_ = 0;
  uint32_t tick_offset_ = 0;
};

}  // namespace vyros
