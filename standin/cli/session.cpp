#include "cli/session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <sstream>

#include "cli/debug_options.h"
#include "cli/device_options.h"
#include "cli/fault_options.h"
#include "cli/installed_files.h"
#include "cli/live_options.h"
#include "core/process_tree.h"
#include "core/trace_log.h"
#include "output_file.h"
#include "services/core_services.h"
#include "services/device_outputs.h"
#include "services/files.h"
#include "services/root_resolver.h"
#if VYROS_LIVE
#include "live/key_map.h"
#include "live/live_devices.h"
#endif

namespace vyros {
namespace {

using cli::Option;
using cli::UsageError;

// Limits at or above this many seconds mean no limit (and keep the
// kernel's conversion to microseconds in range).
constexpr double kNoTimeLimitFrom = 1e9;

// Decimal, or hexadecimal after a lowercase 0x: "0x10" gives 16 and "010" gives 10. A sign,
// trailing text or a value past 64 bits is refused.
uint64_t parse_u64(const std::string& option, const std::string& v) {
  bool is_hex = v.rfind("0x", 0) == 0;
  const char* first = v.data() + (is_hex ? 2 : 0);
  const char* last = v.data() + v.size();
  uint64_t out = 0;
  auto [end, ec] = std::from_chars(first, last, out, is_hex ? 16 : 10);
  // first == last catches both an empty value and a bare "0x".
  if (first == last || ec != std::errc() || end != last)
    throw UsageError(option + " needs a whole number, not '" + v + "'");
  return out;
}

// Seconds of a time limit; 0 means none.
double parse_time_limit(const std::string& option, const std::string& v) {
  // -1 marks a refusal, so text that is no number, trailing text and negative values share one
  // error below.
  double d = -1;
  try {
    size_t used = 0;
    d = std::stod(v, &used);
    if (used != v.size()) d = -1;
  } catch (const std::out_of_range&) {
    // A minus anywhere refuses -1e999 as well as 1e-999, which is too small rather than endless.
    d = v.find('-') == std::string::npos ? HUGE_VAL : -1;  // 1e999: past any limit
  } catch (const std::exception&) {
  }
  // Written as !(d >= 0) because "nan" parses, and d < 0 would let it through.
  if (!(d >= 0)) throw UsageError(option + " needs a number of seconds (0: none), not '" + v + "'");
  return d >= kNoTimeLimitFrom ? 0 : d;
}

// A stream prints 1800 where std::to_string would give 1800.000000.
std::string seconds_text(double s) {
  std::ostringstream out;
  out << s;
  return out.str();
}

// The kernel's own settings.
std::vector<Option> kernel_options(SessionOptions& o) {
  KernelConfig& c = o.kernel;
  return {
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
       [&o](const std::string& v) {
         o.kernel.wall_time_limit_s = parse_time_limit("--time-limit", v);
         o.time_limit_given = true;
       }},
      {"--max-output-bytes", "N",
       "stop the run (status 74) when the trace or the WAV file would pass N bytes; neither "
       "is written then (default: no limit)",
       [&o](const std::string& v) {
         o.kernel.max_output_bytes = parse_u64("--max-output-bytes", v);
         o.devices.max_output_bytes = o.kernel.max_output_bytes;
       }},
      {"--fixed-tsc", "N",
       "rdtsc gives N, then N+1, ... (repeatable runs; default: the host's counter)",
       [&c](const std::string& v) { c.fixed_tsc = parse_u64("--fixed-tsc", v); }},
  };
}

// The live back ends `how` asks for: null when headless, or when they
// cannot be had with --live=auto (one line on log says why).
std::shared_ptr<LiveDevices> open_live_devices(const DeviceOptions& o, const LiveOptions& how,
                                               std::ostream& log) {
  if (how.mode == LiveMode::Off) return nullptr;
  try {
#if VYROS_LIVE
    auto live = std::make_shared<LiveDevices>(o.window, how.scale, o.audio);
    if (!live->without_sound().empty())
      log << o.program << ": " << live->without_sound() << "; playing without sound\n";
    return live;
#else
    throw DeviceUnavailable("live play is not built in (this build has no SDL2)");
#endif
  } catch (const DeviceUnavailable& e) {
    if (how.mode == LiveMode::On) throw;
    log << o.program << ": " << e.what() << "; running headless\n";
    return nullptr;
  }
}

}  // namespace

std::vector<Option> session_options(SessionOptions& o, const std::vector<std::string>& leave_out) {
  std::vector<Option> all = kernel_options(o);
  for (std::vector<Option> more :
       {cli::live_options(o.live), cli::device_options(o.devices),
        cli::fault_options(o.devices.faults), cli::debug_options(o.debug)})
    all.insert(all.end(), more.begin(), more.end());
  std::erase_if(all, [&](const Option& opt) {
    return std::find(leave_out.begin(), leave_out.end(), opt.name) != leave_out.end();
  });
  return all;
}

const std::map<std::string, std::string>& session_short_forms() {
  static const std::map<std::string, std::string> forms = {
      {"--root", "-r"}, {"--time-limit", "-t"}, {"--events", "-e"},
      {"--wav", "-w"},  {"--png", "-p"},
  };
  return forms;
}

std::string session_help() {
  std::string help = cli::event_script_help();
#if VYROS_LIVE
  help += std::string("\n") + key_map_help();
#endif
  return help;
}

void settle_session_options(SessionOptions& o) {
  std::string error = cli::device_options_error(o.devices);
  if (!error.empty()) throw UsageError(error);
  // Installed without the system's font, the commands bring their own.
  std::string& font = o.devices.window.font_path;
  std::error_code ec;
  if (font == kDefaultFontPath && !std::filesystem::exists(font, ec))
    if (auto own = installed_file(kInstalledFont)) font = own->string();
  // A FIFO or a device would keep the font's loading waiting.
  if (std::filesystem::exists(font, ec) && !std::filesystem::is_regular_file(font, ec))
    throw UsageError("--font: " + font + " is not a regular file");
  // A process stopped in gdb waits for the person at it, as a live one does.
  if (!o.time_limit_given && o.live.mode == LiveMode::Off && !o.debug.gdb_port)
    o.kernel.wall_time_limit_s = kHeadlessTimeLimitS;
}

std::vector<NamedFile> session_outputs(const SessionOptions& o) {
  std::vector<NamedFile> out;
  if (!o.kernel.trace_file.empty()) out.push_back({"--trace", o.kernel.trace_file.string()});
  if (!o.devices.wav_path.empty()) out.push_back({"--wav", o.devices.wav_path});
  if (!o.devices.png_path.empty()) out.push_back({"--png", o.devices.png_path});
  for (const auto& t : o.devices.png_at)
    out.push_back({"--png-at", png_path_at(o.devices.png_pattern, t)});
  return out;
}

bool outputs_clash_free(const SessionOptions& o, std::vector<NamedFile> inputs, std::ostream& log) {
  if (!o.devices.window.font_path.empty())
    inputs.push_back({"the font", o.devices.window.font_path});
  for (const std::string& f : o.devices.event_files) inputs.push_back({"the event script", f});
  for (const NamedFile& f : standard_input_file()) inputs.push_back(f);
  std::string clash = file_clash(inputs, session_outputs(o));
  if (!clash.empty()) log << o.devices.program << ": " << clash << "\n";
  return clash.empty();
}

std::vector<NamedFile> guest_argument_files(const std::filesystem::path& root,
                                            const std::vector<std::string>& args) {
  std::vector<NamedFile> files;
  RootResolver resolver(root);
  RootFolder top = resolver.top();
  for (const std::string& arg : args) {
    RootResolver::Place p = resolver.resolve(top, arg, true);
    if (p.error) continue;
    std::filesystem::path host = resolver.root();
    for (const std::string& part : p.parts) host /= part;
    if (p.name != ".") host /= p.name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(host, ec)) files.push_back({"the guest's file", host});
  }
  return files;
}

bool outputs_writable(const SessionOptions& o, std::ostream& log) {
  std::vector<std::string> paths = device_output_paths(o.devices);
  if (!o.kernel.trace_file.empty()) paths.insert(paths.begin(), o.kernel.trace_file.string());
  if (!o.debug.profile.empty()) paths.push_back(o.debug.profile.string());
  bool ok = true;
  for (const std::string& path : paths) {
    std::string why = OutputFile::check(path);
    if (!why.empty()) log << o.devices.program << ": " << why << "\n";
    ok = ok && why.empty();
  }
  return ok;
}

Session::Session(SessionOptions options)
    : options_(std::move(options)),
      clock_(options_.kernel.real_time),
      debugging_(options_.debug, options_.devices.program) {
  // One record of the calls for all processes; it goes to its file only.
  if (!options_.kernel.trace_log)
    options_.kernel.trace_log =
        std::make_shared<TraceLog>(options_.kernel.trace_file, 0, options_.kernel.max_output_bytes);
  live_ = open_live_devices(options_.devices, options_.live, std::cerr);
#if VYROS_LIVE
  devices_ = open_devices(options_.devices, live_);
#else
  devices_ = open_devices(options_.devices);
#endif
}

Session::~Session() = default;

std::unique_ptr<Kernel> Session::make_process() {
  auto kernel = std::make_unique<Kernel>(options_.kernel);
  kernel->clock() = clock_;
  add_core_services(*kernel);
  // Descriptor 0 is the host's standard input, as a shell gives it.
  if (auto* files = kernel->find_service<FilesService>()) {
    files->console().use_host_input();
    if (!served_.empty()) files->serve(served_);
  }
  add_device_services(*kernel, devices_, options_.devices);
  return kernel;
}

void Session::take_typed_keys(const std::string& characters) {
#if VYROS_LIVE
  if (live_) live_->take_typed_keys(characters);
#else
  (void)characters;
#endif
}

void Session::set_track(const std::string& name, uint64_t duration_ms,
                        std::function<bool()> paused) {
#if VYROS_LIVE
  if (live_) live_->set_track(name, duration_ms, std::move(paused));
#else
  (void)name;
  (void)duration_ms;
  (void)paused;
#endif
}

RunOutcome Session::run(const std::string& elf, const std::vector<std::string>& argv) {
  last_.reset();  // one process tree at a time
  start_device_tree(devices_, clock_.now_us());
  ProcessTree tree([this] { return make_process(); }, std::cerr);
  Kernel& first = tree.start([&](Kernel& k) { k.load(elf, argv); });
  // A debugger follows the first process.
  debugging_.attach(first, std::cerr, keep_responsive(first));
  RunOutcome outcome;
  try {
    outcome = tree.run();
  } catch (...) {
    debugging_.detach();
    throw;
  }
  debugging_.detach();
  last_ = tree.take_first();
  clock_ = last_->clock();
  end_device_process(devices_, clock_.now_us());
  return outcome;
}

// While the process waits for gdb, a live window goes on answering its
// desktop (a few events each time; those for the guest wait for it).
std::function<void()> Session::keep_responsive(Kernel& kernel) {
  if (!devices_.live) return {};
  return [this, &kernel] {
    for (int i = 0; i < 8; ++i) {
      uint64_t now = kernel.clock().now_us();
      devices_.source->wait(kernel.clock(), now, now);
    }
  };
}

bool Session::finish(std::ostream& log) {
  const std::string& program = options_.devices.program;
  std::string error;
  bool ok = options_.kernel.trace_log->finish(&error);
  if (!ok) log << program << ": " << error << "\n";
  ok = debugging_.finish(log) && ok;
  bool devices_ok = last_ ? finish_devices(*last_, devices_, options_.devices, log)
                          : finish_devices(clock_.now_us(), devices_, options_.devices, log);
  return ok && devices_ok;
}

}  // namespace vyros
