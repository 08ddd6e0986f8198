// The settings of the stand-in's devices: audio device, window system,
// events, the faults laid over them, what a run leaves behind. The command
// line fills them (cli/device_options.h); whether they play live is the
// session's choice (cli/live_options.h).
#pragma once
#include <string>
#include <vector>

#include "services/audio.h"
#include "services/events.h"
#include "services/faults.h"
#include "services/window.h"

namespace vyros {

struct DeviceOptions {
  AudioConfig audio;
  WindowConfig window;
  std::vector<ScriptedEvent> events;
  std::vector<std::string> event_files;  // where they were read from
  // Close the window once every scripted event is delivered and the audio
  // device has been silent for EventQueue::kIdleCloseUs.
  bool auto_close = true;
  FaultOptions faults;
  std::string wav_path;
  uint64_t max_output_bytes = 0;  // of the WAV file; 0: no limit
  std::string png_path;
  std::vector<std::string> png_at;  // times as given ("1.5", "800ms")
  std::string png_pattern;          // where the png_at frames go: "out/window-%s.png"
  bool report = false;
  std::string program = "vyros-run";  // names the command in messages
};

}  // namespace vyros
