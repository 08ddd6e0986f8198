#include "cli/live_options.h"

namespace vyros::cli {

// The help names the default the command has set in o before.
std::vector<Option> live_options(LiveOptions& o) {
  bool auto_default = o.mode == LiveMode::Auto;
  return {
      checked_option("--live", "",
                     auto_default
                         ? "play on the desktop: window, keys, sound, real time (--live=auto, the "
                           "default: when a display is there)"
                         : "play on the desktop: window, keys, sound, real time (--live=auto: or "
                           "headless)",
                     [&o](const std::string& v) {
                       if (v.empty()) return o.mode = LiveMode::On, std::string();
                       if (v == "auto") return o.mode = LiveMode::Auto, std::string();
                       return "expected --live or --live=auto, got " + v;
                     }),
      checked_option("--headless", "",
                     auto_default ? "no window and no sound: the recorded devices"
                                  : "no window and no sound: the recorded devices (the default)",
                     [&o](const std::string&) { return o.mode = LiveMode::Off, std::string(); }),
      checked_option("--scale", "N", "live window pixels per content pixel, 1 to 8 (default 1)",
                     [&o](const std::string& v) {
                       uint32_t n = 0;
                       if (!parse_uint(v, n) || n < 1 || n > 8) return "expected 1 to 8, got " + v;
                       return o.scale = int(n), std::string();
                     }),
  };
}

}  // namespace vyros::cli
