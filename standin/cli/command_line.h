// vyros-run's command line on CLI11, built from tables of options: each
// option names itself, its value (none for a flag) and its help, and applies
// the value it is given. Options are applied in command-line order; a flag
// may carry an inline value (--live=auto applies "auto", --live applies "").
// The first argument that is not an option, and everything after it, is the
// guest's.
#pragma once
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vyros::cli {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Option {
  std::string name;        // "--root"
  std::string value_name;  // "DIR"; empty for a flag
  std::string help;
  std::function<void(const std::string& value)> apply;  // may throw UsageError
};

struct CommandLineText {
  std::string program;      // "vyros-run"
  std::string description;  // first line of --help
  std::string usage;        // "usage: vyros-run [options] ELF [ARGS...]"
  std::string version;      // printed by -V/--version
  std::string footer;       // after the options in --help
};

// Parses argv and applies the options. Returns the guest's arguments (the
// executable first), or nullopt after printing help or the version to out.
// A bad command line throws UsageError with a one-line message.
std::optional<std::vector<std::string>> parse_command_line(
    int argc, const char* const* argv, const CommandLineText& text,
    const std::vector<const Option*>& options,
    const std::map<std::string, std::string>& short_forms, std::ostream& out);

}  // namespace vyros::cli
