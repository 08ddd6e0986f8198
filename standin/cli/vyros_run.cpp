// vyros-run: runs one vyros executable in the stand-in kernel.
//
//   vyros-run [options] ELF [ARGS...]
//
// The guest's argv[0] is the ELF path as given; everything after the ELF
// belongs to the guest. The exit statuses are listed in exit_status_help().
//
// Options come in groups, each with the services it configures: adding a
// service group means one function returning its ServiceGroup and one
// line in service_groups(). The tables are the only source of options
// (cli/command_line.h parses the command line from them).
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "core/kernel.h"
#include "services/devices.h"

namespace {

using vyros::Kernel;
using vyros::KernelConfig;
using vyros::RunOutcome;

// Host seconds after which a headless run is stopped as a fault when
// --time-limit is not given: a backstop for a guest that never ends. Live
// runs last as long as the person at the desktop wants.
constexpr double kHeadlessTimeLimitS = 1800;
// Limits at or above this many seconds mean no limit (and keep the
// kernel's conversion to microseconds in range).
constexpr double kNoTimeLimitFrom = 1e9;

using vyros::cli::Option;
using vyros::cli::UsageError;

// A group of options and the services they configure.
struct ServiceGroup {
  std::vector<Option> options;
  std::function<void()> check;                             // after all options; throws UsageError
  std::function<void(Kernel&)> install;                    // before load
  std::function<bool(Kernel&, const RunOutcome&)> finish;  // after the run; false: an output failed
};

// Short forms of the most used options.
const std::map<std::string, std::string>& short_forms() {
  static const std::map<std::string, std::string> forms = {
      {"--root", "-r"}, {"--time-limit", "-t"}, {"--events", "-e"},
      {"--wav", "-w"},  {"--png", "-p"},
  };
  return forms;
}

uint64_t parse_u64(const std::string& option, const std::string& v) {
  bool is_hex = v.rfind("0x", 0) == 0;
  const char* first = v.data() + (is_hex ? 2 : 0);
  const char* last = v.data() + v.size();
  uint64_t out = 0;
  auto [end, ec] = std::from_chars(first, last, out, is_hex ? 16 : 10);
  if (first == last || ec != std::errc() || end != last)
    throw UsageError(option + " needs a whole number, not '" + v + "'");
  return out;
}

// Seconds of a time limit; 0 means none.
double parse_time_limit(const std::string& option, const std::string& v) {
  double d = -1;
  try {
    size_t used = 0;
    d = std::stod(v, &used);
    if (used != v.size()) d = -1;
  } catch (const std::out_of_range&) {
    d = v.find('-') == std::string::npos ? HUGE_VAL : -1;  // 1e999: past any limit
  } catch (const std::exception&) {
  }
  if (!(d >= 0)) throw UsageError(option + " needs a number of seconds (0: none), not '" + v + "'");
  return d >= kNoTimeLimitFrom ? 0 : d;
}

std::string seconds_text(double s) {
  std::ostringstream out;
  out << s;
  return out.str();
}

// The kernel's own settings are shared by all groups; a group keeps the
// rest of its settings in its closures. plays_live tells, once the options
// are in, whether the devices play on the desktop.
ServiceGroup core_group(KernelConfig& c, std::function<bool()> plays_live) {
  c.trace_kept = 0;  // the trace goes to its file only
  auto time_limit_given = std::make_shared<bool>(false);
  ServiceGroup g;
  g.options = {
      {"--root", "DIR", "folder that guest paths resolve in (default: the current folder)",
       [&c](const std::string& v) {
         std::error_code ec;
         if (!std::filesystem::is_directory(v, ec)) throw UsageError("--root: not a folder: " + v);
         c.root = v;
       }},
      {"--real-time", "",
       "the clock follows the host's and sleeps really wait (default: a virtual clock)",
       [&c](const std::string&) { c.real_time = true; }},
      {"--trace", "FILE", "write every system call to FILE as it is made",
       [&c](const std::string& v) { c.trace_file = v; }},
      {"--trace-echo", "", "print each system call to standard error as it happens",
       [&c](const std::string&) { c.trace_echo = true; }},
      {"--instruction-limit", "N", "fault after N guest instructions (default: no limit)",
       [&c](const std::string& v) { c.instruction_limit = parse_u64("--instruction-limit", v); }},
      {"--time-limit", "SECONDS",
       "fault after this much host time (default " + seconds_text(kHeadlessTimeLimitS) +
           " headless, none live; 0, inf or 1e9 and more: no limit)",
       [&c, time_limit_given](const std::string& v) {
         c.wall_time_limit_s = parse_time_limit("--time-limit", v);
         *time_limit_given = true;
       }},
      {"--fixed-tsc", "N",
       "rdtsc gives N, then N+1, ... (repeatable runs; default: the host's counter)",
       [&c](const std::string& v) { c.fixed_tsc = parse_u64("--fixed-tsc", v); }},
  };
  g.check = [&c, time_limit_given, plays_live] {
    if (!*time_limit_given && !plays_live()) c.wall_time_limit_s = kHeadlessTimeLimitS;
  };
  g.install = [](Kernel& k) { vyros::add_core_services(k); };
  g.finish = [](Kernel& k, const RunOutcome&) {
    std::string error;
    if (k.finish_trace(&error)) return true;
    std::cerr << "vyros-run: " << error << "\n";
    return false;
  };
  return g;
}

// Audio device, window system and events; files and the report at the end.
ServiceGroup device_group(std::shared_ptr<vyros::DeviceOptions> options) {
  auto devices = std::make_shared<vyros::Devices>();
  ServiceGroup g;
  for (const vyros::DeviceOption& d : vyros::device_options())
    g.options.push_back({d.name, d.value_name, d.help, [options, d](const std::string& v) {
                           std::string error = d.apply(*options, v);
                           if (!error.empty()) throw UsageError(std::string(d.name) + ": " + error);
                         }});
  g.check = [options] {
    std::string error = vyros::device_options_error(*options);
    if (!error.empty()) throw UsageError(error);
  };
  g.install = [options, devices](Kernel& k) { *devices = vyros::add_device_services(k, *options); };
  g.finish = [options, devices](Kernel& k, const RunOutcome&) {
    return vyros::finish_devices(k, *devices, *options, std::cerr);
  };
  return g;
}

std::vector<ServiceGroup> service_groups(KernelConfig& config) {
  std::vector<ServiceGroup> groups;
  auto device_options = std::make_shared<vyros::DeviceOptions>();
  groups.push_back(core_group(config, [device_options] {
    return device_options->live != vyros::LiveMode::Off;
  }));
  groups.push_back(device_group(device_options));
  return groups;
}

std::string exit_status_help() {
  std::ostringstream s;
  s << "exit status: the guest's own status when it exits;\n"
    << "  " << vyros::kExitFault << "  a guest fault, or the time or instruction limit reached\n"
    << "  " << vyros::kExitBadImage << "  the file is not a loadable executable\n"
    << "  " << vyros::kExitOutputFailed << "   a requested trace, WAV or PNG file was not written\n"
    << "  2    a usage error (bad option or value)\n"
    << "  1    the stand-in itself failed\n";
  return s.str();
}

int report(const RunOutcome& o, bool outputs_written) {
  if (o.stop == vyros::Stop::Fault) {
    std::cerr << o.message << std::endl;
    return vyros::kExitFault;
  }
  return outputs_written ? o.exit_status & 0xFF : vyros::kExitOutputFailed;
}

void usage_error(const std::string& what) {
  std::cerr << "vyros-run: " << what << " (vyros-run --help lists the options)\n";
}

int run(int argc, char** argv) {
  KernelConfig config;
  std::vector<ServiceGroup> groups = service_groups(config);
  std::vector<const Option*> options;
  for (const ServiceGroup& g : groups)
    for (const Option& o : g.options) options.push_back(&o);
  vyros::cli::CommandLineText text{
      "vyros-run", "Runs one vyros executable (ELF, i386) in the stand-in kernel.",
      "usage: vyros-run [options] ELF [ARGS...]", std::string("vyros-run ") + VYROS_VERSION,
      vyros::event_script_help() + std::string("\n") + exit_status_help()};
  auto guest_args =
      vyros::cli::parse_command_line(argc, argv, text, options, short_forms(), std::cout);
  if (!guest_args) return 0;  // help or version
  for (ServiceGroup& g : groups)
    if (g.check) g.check();

  Kernel kernel(config);
  for (ServiceGroup& g : groups)
    if (g.install) g.install(kernel);
  kernel.load(guest_args->front(), *guest_args);
  RunOutcome outcome = kernel.run();
  bool outputs_written = true;
  for (ServiceGroup& g : groups)
    if (g.finish && !g.finish(kernel, outcome)) outputs_written = false;
  return report(outcome, outputs_written);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    usage_error(e.what());
    return 2;
  } catch (const vyros::DeviceUnavailable& e) {
    std::cerr << "vyros-run: " << e.what() << std::endl;
    return 2;
  } catch (const vyros::LoadError& e) {
    std::cerr << "vyros-run: " << e.what() << std::endl;
    return vyros::kExitBadImage;
  } catch (const std::exception& e) {
    std::cerr << "vyros-run: " << e.what() << std::endl;
    return 1;
  }
}
