// The command-line options of live play: --live (or --live=auto),
// --headless and --scale. They are there in every build; a build without
// the live back ends says so when asked to play live (cli/session.h).
#pragma once
#include <vector>

#include "cli/option.h"
#include "services/device_options.h"

namespace vyros::cli {

// Options that fill o.live and o.scale.
std::vector<Option> live_options(DeviceOptions& o);

}  // namespace vyros::cli
