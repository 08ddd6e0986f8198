// The command-line options of live play: --live (or --live=auto),
// --headless and --scale. They are there in every build; a build without
// the live back ends says so when asked to play live (cli/session.h).
#pragma once
#include <vector>

#include "cli/option.h"

namespace vyros {

enum class LiveMode {
  Off,   // headless
  On,    // live; fail at start when the display is missing
  Auto,  // live when there is a display, headless otherwise
};

struct LiveOptions {
  LiveMode mode = LiveMode::Off;
  int scale = 1;  // live window pixels per content pixel
};

}  // namespace vyros

namespace vyros::cli {

// Options that fill o.
std::vector<Option> live_options(LiveOptions& o);

}  // namespace vyros::cli
