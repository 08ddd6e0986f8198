#include "cli/debug_options.h"

namespace vyros::cli {

std::vector<Option> debug_options(DebugOptions& o) {
  return {
      checked_option("--gdb", "PORT",
                     "serve gdb on 127.0.0.1:PORT (0: a free one, named on standard error); the "
                     "first process waits for it before its first instruction",
                     [&o](const std::string& v) -> std::string {
                       uint32_t port = 0;
                       if (!parse_uint(v, port) || port > 65535)
                         return "expected a port number (0 to 65535), got '" + v + "'";
                       o.gdb_port = uint16_t(port);
                       return "";
                     }),
      {"--profile", "FILE",
       "count the guest's instructions per function and call stack, written to FILE as folded "
       "stacks (flamegraph.pl, speedscope)",
       [&o](const std::string& v) { o.profile = v; }},
      checked_option("--profile-top", "N",
                     "print the N functions that ran the most instructions on standard error",
                     [&o](const std::string& v) -> std::string {
                       if (!parse_uint(v, o.profile_top) || o.profile_top == 0)
                         return "expected a whole number above 0, got '" + v + "'";
                       return "";
                     }),
  };
}

}  // namespace vyros::cli
