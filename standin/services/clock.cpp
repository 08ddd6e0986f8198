#include "clock.h"

#include "core/kernel.h"

namespace vyros {
namespace {

int32_t sys_usleep(Kernel& k, const SyscallArgs& a) {
  k.clock().sleep_us(a.slot[0]);
  k.yield();  // others run while it sleeps
  return 0;
}

int32_t sys_ticks(Kernel& k, const SyscallArgs&) {
  return static_cast<int32_t>(k.clock().ticks_ms());
}

}  // namespace

std::vector<SyscallEntry> ClockService::calls() {
  return {{abi::call::usleep, sys_usleep}, {abi::call::ticks, sys_ticks}};
}

}  // namespace vyros
