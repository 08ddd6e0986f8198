#include "clock.h"

#include <chrono>
#include <thread>

namespace vyros {
namespace {

uint64_t host_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace

Clock::Clock(bool real_time) : real_time_(real_time), start_ns_(host_ns()) {}

uint64_t Clock::now_us() const {
  if (!real_time_) return virtual_us_;
  return (host_ns() - start_ns_) / 1000;
}

uint32_t Clock::ticks_ms() const { return uint32_t(now_us() / 1000) + tick_offset_; }

void Clock::sleep_us(uint64_t us) {
  if (real_time_)
    std::this_thread::sleep_for(std::chrono::microseconds(us));
  else
    virtual_us_ += us;
}

void Clock::advance_us(uint64_t us) {
  if (!real_time_) virtual_us_ += us;
}

}  // namespace vyros
