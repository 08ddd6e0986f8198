// The command-line options of the faults a misbehaving kernel shows
// (services/faults.h): --fault-short-reads and the others.
#pragma once
#include <vector>

#include "cli/option.h"
#include "services/faults.h"

namespace vyros::cli {

// Options that fill f.
std::vector<Option> fault_options(FaultOptions& f);

}  // namespace vyros::cli
