#include "clock.h"

#include <algorithm>
#include <thread>

namespace vyros {
namespace {

using std::chrono::steady_clock;

uint64_t host_ns() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

bool passed(const Deadline& deadline) { return deadline && steady_clock::now() >= *deadline; }

Clock::Clock(bool real_time) : real_time_(real_time), start_ns_(host_ns()) {}

uint64_t Clock::now_us() const {
  if (!real_time_) return virtual_us_;
  return (host_ns() - start_ns_) / 1000;
}

uint32_t Clock::ticks_ms() const { return uint32_t(now_us() / 1000) + tick_offset_; }

void Clock::sleep_us(uint64_t us) {
  if (!real_time_) {
    virtual_us_ += us;
    return;
  }
  // One wait on the host clock, however long: no polling. (Bounded so that
  // the sum stays in range; a year is as good as forever here.)
  constexpr uint64_t kYearUs = 366ull * 24 * 3600 * 1000000;
  steady_clock::time_point until =
      steady_clock::now() + std::chrono::microseconds(std::min(us, kYearUs));
  if (deadline_ && *deadline_ < until) until = *deadline_;
  std::this_thread::sleep_until(until);
}

void Clock::advance_us(uint64_t us) {
  if (!real_time_) virtual_us_ += us;
}

}  // namespace vyros
