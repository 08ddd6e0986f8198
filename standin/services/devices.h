// The stand-in's devices together: audio device, window system and events,
// their command-line options, and what a run leaves behind (WAV, PNG files
// and a short report).
#pragma once
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "services/audio.h"
#include "services/events.h"
#include "services/faults.h"
#include "services/window.h"

namespace vyros {

class Kernel;

struct DeviceOptions {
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
  bool report = false;
};

struct Devices {
  std::shared_ptr<AudioDevice> audio;
  std::shared_ptr<WindowSystem> window;
  std::shared_ptr<EventQueue> events;
};

// Makes the devices and adds their services to the kernel (before load),
// after the core services: the faults asked for wrap the calls of both.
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
// A few lines on the event script syntax, for --help.
const char* event_script_help();

// After a run: completes the WAV file, writes the PNG files asked for and,
// with report, the figures. Messages go to log. False when a file could not
// be written.
bool finish_devices(Kernel& kernel, const Devices& devices, const DeviceOptions& options,
                    std::ostream& log);
void write_device_report(const Devices& devices, std::ostream& out);

// "out/window.png" at "1.5" gives "out/window-1.5s.png".
std::string png_path_at(const std::string& base, const std::string& time);

}  // namespace vyros
