// Process calls: exit ends the run. Spawning, waiting, pipes and descriptor
// duplication have no meaning for the single process the stand-in runs and
// stay unserved (the guest gets -38 and the trace shows the attempt).
#pragma once
#include "core/service.h"

namespace vyros {

class ProcessService : public Service {
 public:
  const char* name() const override { return "process"; }
  std::vector<SyscallEntry> calls() override;
};

}  // namespace vyros
