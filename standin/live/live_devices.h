// The live back ends of the stand-in's devices, on SDL: the host's audio
// output, a desktop window and its keyboard.
#pragma once
#include <memory>

#include "services/audio.h"
#include "services/events.h"
#include "services/window.h"

namespace vyros {

class SdlContext;
class SdlEvents;
class SdlWindow;

class LiveDevices {
 public:
  // Opens the display and the audio device; throws DeviceUnavailable with
  // one line when either is missing.
  LiveDevices(const WindowConfig& window, int scale, uint32_t buffer_frames);
  ~LiveDevices();

  // The back ends, each handed over once.
  std::unique_ptr<AudioPlayout> take_audio();
  std::unique_ptr<WindowBackend> take_window();
  // Desktop events first, then the scripted ones.
  std::shared_ptr<EventSource> events(std::shared_ptr<EventSource> script,
                                      std::shared_ptr<const AudioDevice> audio,
                                      std::shared_ptr<const WindowSystem> window);

  // After the run: lets the audio device play out what it was given and
  // clears the status line.
  void finish(AudioDevice& audio);

 private:
  std::shared_ptr<SdlContext> context_;
  std::unique_ptr<AudioPlayout> audio_;
  std::unique_ptr<SdlWindow> window_owned_;
  SdlWindow* window_;
  std::shared_ptr<SdlEvents> events_;
};

}  // namespace vyros
