// The devices' command-line options (vyros-run --help lists them): the
// audio device, the window, events, outputs and the report. Those of live
// play and of the faults are in live_options.h and fault_options.h.
#pragma once
#include <vector>

#include "cli/option.h"
#include "services/device_settings.h"

namespace vyros::cli {

// Options that fill o.
std::vector<Option> device_options(DeviceOptions& o);
// What is wrong with the options taken together; empty when nothing.
std::string device_options_error(const DeviceOptions& o);
// A few lines on the event script syntax and on how a run ends, for --help.
const char* event_script_help();

}  // namespace vyros::cli
