// Timing calls on the kernel's clock: usleep (22) and ticks (109). A sleep
// lets the other processes run: on the virtual clock it moves time on and
// ends the turn; on the host's clock, while others can run, it is a wait
// they run in, until its time has come.
#pragma once
#include <cstdint>
#include <optional>

#include "core/service.h"

namespace vyros {

class ClockService : public Service {
 public:
  const char* name() const override { return "clock"; }
  std::vector<SyscallEntry> calls() override;

 private:
  int32_t sys_usleep(Kernel& k, const SyscallArgs& a);
  std::optional<uint64_t> wake_us_;  // of the sleep being waited out
};

}  // namespace vyros
