// One command-line option of any module of the stand-in (the kernel, the
// devices, their faults, live play): its name, the name of its value (empty
// for a flag), its help, and what it does with the value given. Each module
// offers a table of them bound to the settings they fill; the command line
// (command_line.h) applies them in the order they were given.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace vyros::cli {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Option {
  std::string name;        // "--root"
  std::string value_name;  // "DIR"; empty for a flag
  std::string help;
  // A flag gets an empty value, or the inline one (--live=auto gives
  // "auto"). Throws UsageError, one line, for a value it cannot take.
  std::function<void(const std::string& value)> apply;
};

// A whole number of at most 9 digits, nothing else.
inline bool parse_uint(const std::string& s, uint32_t& out) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out = static_cast<uint32_t>(std::stoul(s));
  return true;
}

// An option whose take gives the reason it refuses a value ("expected WxH,
// got 12"), empty when it took it; its apply then throws UsageError with
// "--window-size: expected WxH, got 12".
inline Option checked_option(std::string name, std::string value_name, std::string help,
                             std::function<std::string(const std::string& value)> take) {
  std::function<void(const std::string&)> apply =
      [name, take = std::move(take)](const std::string& value) {
        std::string why = take(value);
        if (!why.empty()) throw UsageError(name + ": " + why);
      };
  return {std::move(name), std::move(value_name), std::move(help), std::move(apply)};
}

}  // namespace vyros::cli
