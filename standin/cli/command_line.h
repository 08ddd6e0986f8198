// The stand-in's command lines on CLI11, built from tables of options
// (option.h): each option names itself, its value (none for a flag) and its
// help, and applies the value it is given. Options are applied in
// command-line order; a flag may carry an inline value (--live=auto applies
// "auto", --live applies "").
// vyros-run: the first argument that is not an option, and everything after
// it, is the guest's. vyros-play: files and options in any order.
#pragma once
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/option.h"

namespace vyros::cli {

struct CommandLineText {
  std::string program;      // "vyros-run"
  std::string description;  // first line of --help
  std::string usage;        // "usage: vyros-run [options] ELF [ARGS...]"
  std::string version;      // printed by -V/--version
  std::string footer;       // after the options in --help
};

// The files of a command that takes them among its options.
struct FilesArgument {
  std::string name;  // "FILE", in the help
  std::string help;
};

// Parses argv and applies the options. Returns the guest's arguments (the
// executable first) or, given files, the files given anywhere among the
// options ("--" ends them), or nullopt after printing help or the version
// to out. A bad command line throws UsageError with a one-line message.
std::optional<std::vector<std::string>> parse_command_line(
    int argc, const char* const* argv, const CommandLineText& text,
    const std::vector<Option>& options, const std::map<std::string, std::string>& short_forms,
    std::ostream& out, const FilesArgument* files = nullptr);

}  // namespace vyros::cli
