// vyros-run: runs one vyros executable in the stand-in kernel.
//
//   vyros-run [options] ELF [ARGS...]
//
// The guest's argv[0] is the ELF path as given. The exit status is the
// guest's, 134 after a fault, 126 for a file that cannot be loaded and 74
// when the guest ran but a file asked for (trace, WAV, PNG) was not written.
//
// Options come in groups, each with the services it configures: adding a
// service group means one function returning its ServiceGroup and one
// line in service_groups().
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "services/devices.h"

namespace {

using vyros::Kernel;
using vyros::KernelConfig;
using vyros::RunOutcome;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Option {
  std::string name;        // "--root"
  std::string value_name;  // "DIR"; empty for a flag
  std::string help;
  std::function<void(const std::string& value)> apply;
};

// A group of options and the services they configure.
struct ServiceGroup {
  std::vector<Option> options;
  std::function<void(Kernel&)> install;                    // before load
  std::function<bool(Kernel&, const RunOutcome&)> finish;  // after the run; false: an output failed
};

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

double parse_seconds(const std::string& option, const std::string& v) {
  try {
    size_t used = 0;
    double d = std::stod(v, &used);
    if (used == v.size() && d > 0) return d;
  } catch (const std::exception&) {
  }
  throw UsageError(option + " needs a positive number of seconds, not '" + v + "'");
}

// The kernel's own settings are shared by all groups; a group keeps the
// rest of its settings in its closures.
ServiceGroup core_group(KernelConfig& c) {
  c.trace_kept = 0;  // the trace goes to its file only
  ServiceGroup g;
  g.options = {
      {"--root", "DIR", "folder that guest paths resolve in (default: the current folder)",
       [&c](const std::string& v) {
         std::error_code ec;
         if (!std::filesystem::is_directory(v, ec)) throw UsageError("--root: not a folder: " + v);
         c.root = v;
       }},
      {"--real-time", "", "the clock follows the host's and sleeps really wait",
       [&c](const std::string&) { c.real_time = true; }},
      {"--trace", "FILE", "write every system call to FILE as it is made",
       [&c](const std::string& v) { c.trace_file = v; }},
      {"--trace-echo", "", "print each system call to standard error as it happens",
       [&c](const std::string&) { c.trace_echo = true; }},
      {"--instruction-limit", "N", "fault after N guest instructions",
       [&c](const std::string& v) { c.instruction_limit = parse_u64("--instruction-limit", v); }},
      {"--time-limit", "SECONDS", "fault after this much host time",
       [&c](const std::string& v) { c.wall_time_limit_s = parse_seconds("--time-limit", v); }},
      {"--fixed-tsc", "N", "rdtsc gives N, then N+1, ... (repeatable runs)",
       [&c](const std::string& v) { c.fixed_tsc = parse_u64("--fixed-tsc", v); }},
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
ServiceGroup device_group() {
  auto options = std::make_shared<vyros::DeviceOptions>();
  auto devices = std::make_shared<vyros::Devices>();
  ServiceGroup g;
  for (const vyros::DeviceOption& d : vyros::device_options())
    g.options.push_back({d.name, d.value_name, d.help, [options, d](const std::string& v) {
                           std::string error = d.apply(*options, v);
                           if (!error.empty()) throw UsageError(std::string(d.name) + ": " + error);
                         }});
  g.install = [options, devices](Kernel& k) { *devices = vyros::add_device_services(k, *options); };
  g.finish = [options, devices](Kernel& k, const RunOutcome&) {
    return vyros::finish_devices(k, *devices, *options, std::cerr);
  };
  return g;
}

std::vector<ServiceGroup> service_groups(KernelConfig& config) {
  std::vector<ServiceGroup> groups;
  groups.push_back(core_group(config));
  groups.push_back(device_group());
  return groups;
}

void print_usage(const std::vector<ServiceGroup>& groups, std::ostream& out) {
  out << "usage: vyros-run [options] ELF [ARGS...]\n\noptions:\n";
  for (const ServiceGroup& g : groups)
    for (const Option& o : g.options) {
      std::string head = o.name + (o.value_name.empty() ? "" : " " + o.value_name);
      out << "  " << head << std::string(head.size() < 26 ? 26 - head.size() : 1, ' ') << o.help << "\n";
    }
  out << "  --help                    show this text\n\n" << vyros::event_script_help();
}

const Option* find_option(const std::vector<ServiceGroup>& groups, const std::string& name) {
  for (const ServiceGroup& g : groups)
    for (const Option& o : g.options)
      if (o.name == name) return &o;
  return nullptr;
}

constexpr size_t kHelp = ~size_t(0);

// Applies the options; returns the index of the ELF argument, or kHelp.
size_t parse_options(const std::vector<std::string>& args, const std::vector<ServiceGroup>& groups) {
  size_t i = 0;
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    if (args[i] == "--") return i + 1;
    if (args[i] == "--help") return kHelp;
    std::string name = args[i], value;
    size_t eq = name.find('=');
    bool inline_value = eq != std::string::npos;
    if (inline_value) value = name.substr(eq + 1), name.resize(eq);
    const Option* o = find_option(groups, name);
    if (!o) throw UsageError("unknown option " + name);
    if (!o->value_name.empty() && !inline_value) {
      if (++i == args.size()) throw UsageError(name + " needs a value " + o->value_name);
      value = args[i];
    }
    o->apply(value);
  }
  return i;
}

int report(const RunOutcome& o, bool outputs_written) {
  if (o.stop == vyros::Stop::Fault) {
    std::cerr << o.message << std::endl;
    return vyros::kExitFault;
  }
  return outputs_written ? o.exit_status & 0xFF : vyros::kExitOutputFailed;
}

int run(const std::vector<std::string>& args) {
  KernelConfig config;
  std::vector<ServiceGroup> groups = service_groups(config);
  size_t elf = parse_options(args, groups);
  if (elf == kHelp) return print_usage(groups, std::cout), 0;
  if (elf >= args.size()) throw UsageError("no executable given");

  Kernel kernel(config);
  for (ServiceGroup& g : groups)
    if (g.install) g.install(kernel);
  kernel.load(args[elf], std::vector<std::string>(args.begin() + long(elf), args.end()));
  RunOutcome outcome = kernel.run();
  bool outputs_written = true;
  for (ServiceGroup& g : groups)
    if (g.finish && !g.finish(kernel, outcome)) outputs_written = false;
  return report(outcome, outputs_written);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return run(args);
  } catch (const UsageError& e) {
    std::cerr << "vyros-run: " << e.what() << "\n(vyros-run --help lists the options)\n";
    return 2;
  } catch (const vyros::LoadError& e) {
    std::cerr << "vyros-run: " << e.what() << std::endl;
    return vyros::kExitBadImage;
  } catch (const std::exception& e) {
    std::cerr << "vyros-run: " << e.what() << std::endl;
    return 1;
  }
}
