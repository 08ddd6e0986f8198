// The options of the debugger and the profiler (debug/debugging.h).
#pragma once
#include <vector>

#include "cli/option.h"
#include "debug/debugging.h"

namespace vyros::cli {

std::vector<Option> debug_options(DebugOptions& options);

}  // namespace vyros::cli
