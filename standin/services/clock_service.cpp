#include "services/clock_service.h"

#include "core/kernel.h"

namespace vyros {
namespace {

int32_t sys_ticks(Kernel& k, const SyscallArgs&) {
  return static_cast<int32_t>(k.clock().ticks_ms());
}

}  // namespace

int32_t ClockService::sys_usleep(Kernel& k, const SyscallArgs& a) {
  Clock& clock = k.clock();
  if (clock.real_time() && (wake_us_ || k.sharing())) {
    uint64_t now = clock.now_us();
    if (!wake_us_) wake_us_ = now + a.slot[0];
    if (now < *wake_us_) {
      Wait w{"usleep", [clock, wake = *wake_us_] { return clock.now_us() >= wake; }};
      w.external = true;  // the host's time ends it
      k.wait(std::move(w));
      return 0;
    }
    wake_us_.reset();
    return 0;
  }
  clock.sleep_us(a.slot[0]);
  k.yield();  // others run after it
  return 0;
}

std::vector<SyscallEntry> ClockService::calls() {
  return {{abi::call::usleep, [this](Kernel& k, const SyscallArgs& a) { return sys_usleep(k, a); }},
          {abi::call::ticks, sys_ticks}};
}

}  // namespace vyros
