// A kernel service module: a group of calls and the state behind them.
#pragma once
#include <vector>

#include "core/trap.h"

namespace vyros {

class Service {
 public:
  virtual ~Service() = default;
  virtual const char* name() const = 0;
  // The calls this module serves; handlers may capture `this`.
  virtual std::vector<SyscallEntry> calls() = 0;
  // Called once when a run has ended (exit or fault), e.g. to write files.
  virtual void after_run(Kernel&) {}
};

}  // namespace vyros
