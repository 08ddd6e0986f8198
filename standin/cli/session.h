// A session in the stand-in: guest processes run one after another, each
// in a kernel of its own, on one set of devices and one clock, set up by
// the options vyros-run takes. vyros-run runs one process; vyros-play one
// per track, so that the window, the sound, the WAV and the trace go on
// from track to track.
#pragma once
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/live_options.h"
#include "cli/option.h"
#include "core/kernel.h"
#include "debug/debugging.h"
#include "file_clash.h"
#include "services/device_settings.h"
#include "services/devices.h"
#include "services/served_file.h"

namespace vyros {

class LiveDevices;

struct SessionOptions {
  KernelConfig kernel;
  DeviceOptions devices;
  LiveOptions live;
  DebugOptions debug;
  bool time_limit_given = false;
};

// The options of a session as a command line takes them, in tables: the
// kernel's, live play's, the devices', the faults'. Those named in
// leave_out are not offered. Each applies its value to options.
std::vector<cli::Option> session_options(SessionOptions& options,
                                         const std::vector<std::string>& leave_out = {});
// Short forms of the most used ones: -r, -t, -e, -w, -p.
const std::map<std::string, std::string>& session_short_forms();
// For --help: the event script syntax, how a run ends and, where live
// play is built in, the live key map.
std::string session_help();
// What the options mean together, once all are in: the default time
// limit of a headless run; throws cli::UsageError.
void settle_session_options(SessionOptions& options);
// Every output the options ask for (trace, WAV, PNG files), checked before
// any guest starts, so that one that cannot be written fails at once rather
// than after the run: one line each on log, naming the path as given.
// False when one cannot be written.
bool outputs_writable(const SessionOptions& options, std::ostream& log);
// Every output the options ask for refused, with one line on log, when it
// would overwrite one of the inputs (the files of the run, the font, the
// event scripts, standard input when it is a file) or another output.
// False on such a clash.
bool outputs_clash_free(const SessionOptions& options, std::vector<NamedFile> inputs,
                        std::ostream& log);
// The guest's arguments that name files inside root, as inputs.
std::vector<NamedFile> guest_argument_files(const std::filesystem::path& root,
                                            const std::vector<std::string>& args);
// Host seconds after which a headless run is stopped as a fault when
// --time-limit is not given: a backstop for a guest that never ends. Live
// runs last as long as the person at the desktop wants.
constexpr double kHeadlessTimeLimitS = 1800;

class Session {
 public:
  // Opens the devices and the trace. Live devices, where the options ask
  // for them: DeviceUnavailable when they cannot be had with --live, and
  // one line on standard error and headless ones with --live=auto (also in
  // a build without them); one line when they play without sound.
  explicit Session(SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Devices& devices() { return devices_; }
  const SessionOptions& options() const { return options_; }
  // The session's time on the kernels' clock, in microseconds.
  uint64_t now_us() const { return clock_.now_us(); }

  // For a command that plays tracks, in live play (nothing headless): the
  // typed characters that are its own keys, and the track playing, named
  // on the status line.
  void take_typed_keys(const std::string& characters);
  // paused: whether the player is paused, where the command knows it.
  void set_track(const std::string& name, uint64_t duration_ms, std::function<bool()> paused = {});

  // Runs the executable with argv (argv[0] included) as the first process
  // of a process tree (core/process_tree.h), each process in a fresh
  // kernel on the session's devices, from the time the last run ended,
  // until it exits or faults. Throws LoadError when it cannot be loaded.
  RunOutcome run(const std::string& elf, const std::vector<std::string>& argv);
  // Files the processes run from now on find at these paths, made by the
  // host as they are read (services/served_file.h).
  void serve(ServedFiles files) { served_ = std::move(files); }

  // After the last process: completes the trace, the WAV and the PNG
  // files and prints the report, messages to log. False when a requested
  // file was not written.
  bool finish(std::ostream& log);

 private:
  std::function<void()> keep_responsive(Kernel& kernel);

  SessionOptions options_;
  std::shared_ptr<LiveDevices> live_;  // null when headless
  Devices devices_;
  Clock clock_;
  Debugging debugging_;
  std::unique_ptr<Kernel> make_process();

  std::unique_ptr<Kernel> last_;  // the first process of the last run, for finish()
  ServedFiles served_;
};

}  // namespace vyros
