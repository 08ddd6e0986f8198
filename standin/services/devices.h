// The stand-in's devices together: audio device, window system and events,
// their command-line options, and what a run leaves behind (WAV, PNG files
// and a short report). Headless by default; with --live they play on the
// desktop through the back ends in live/.
#pragma once
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/audio.h"
#include "services/events.h"
#include "services/faults.h"
#include "services/window.h"

namespace vyros {

class Kernel;
class LiveDevices;

// A live device (display, audio output) that cannot be had; what() is one line.
struct DeviceUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class LiveMode {
  Off,   // headless
  On,    // live; fail at start when a device is missing
  Auto,  // live when the devices are there, headless otherwise
};

struct DeviceOptions {
  LiveMode live = LiveMode::Off;
  int scale = 1;  // live window pixels per content pixel
  AudioConfig audio;
  WindowConfig window;
  std::vector<ScriptedEvent> events;
  // Close the window once every scripted event is delivered and the audio
  // device has been silent for EventQueue::kIdleCloseUs.
  bool auto_close = true;
  FaultOptions faults;
  std::string wav_path;
  std::string png_path;
  std::vector<std::string> png_at;  // times as given ("1.5", "800ms")
  std::string png_pattern;          // where the png_at frames go: "out/window-%s.png"
  bool report = false;
};

struct Devices {
  std::shared_ptr<LiveDevices> live;  // null when headless
  std::shared_ptr<AudioDevice> audio;
  std::shared_ptr<WindowSystem> window;
  std::shared_ptr<EventQueue> events;
};

// Makes the devices and adds their services to the kernel (before load),
// after the core services: the faults asked for wrap the calls of both.
// Live devices switch the kernel's clock to real time; when they cannot be
// had this throws DeviceUnavailable (LiveMode::On) or says so on standard
// error and stays headless (LiveMode::Auto).
Devices add_device_services(Kernel& kernel, const DeviceOptions& options);

// A command-line option of the devices. apply gives an error text for a
// bad value, empty when it took the value (flags get an empty value).
struct DeviceOption {
  const char* name;        // "--wav"
  const char* value_name;  // "OUT.wav"; empty for a flag
  const char* help;
  std::function<std::string(DeviceOptions&, const std::string& value)> apply;
};
const std::vector<DeviceOption>& device_options();
// What is wrong with the options taken together; empty when nothing.
std::string device_options_error(const DeviceOptions& options);
// A few lines on the event script syntax and the live key map, for --help.
const char* event_script_help();

// After a run: completes the WAV file, writes the PNG files asked for and,
// with report, the figures. Messages go to log. False when a file could not
// be written.
bool finish_devices(Kernel& kernel, const Devices& devices, const DeviceOptions& options,
                    std::ostream& log);
void write_device_report(const Devices& devices, std::ostream& out);

// The pattern's first %s replaced by the time with its unit:
// "out/window-%s.png" at "1.5" gives "out/window-1.5s.png".
std::string png_path_at(const std::string& pattern, const std::string& time);

}  // namespace vyros
