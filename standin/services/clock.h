// Timing calls on the kernel's clock: usleep (22) and ticks (109).
#pragma once
#include "core/service.h"

namespace vyros {

class ClockService : public Service {
 public:
  const char* name() const override { return "clock"; }
  std::vector<SyscallEntry> calls() override;
};

}  // namespace vyros
