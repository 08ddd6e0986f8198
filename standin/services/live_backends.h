// The devices' back ends on a desktop, as the devices see them: a host
// audio output, a desktop window and its keyboard. live/ implements them on
// SDL; the command line's session chooses whether a run has them
// (cli/session.h). The device rules never depend on which back end they
// drive.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace vyros {

class AudioDevice;
class AudioPlayout;
class EventSource;
class WindowBackend;

// A live device (display, audio output) that cannot be had; what() is one line.
struct DeviceUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How often the window was drawn on the desktop: for a frame that changed
// what it shows, and for the desktop (exposed, resized).
struct RepaintCounts {
  uint64_t frames = 0;
  uint64_t desktop = 0;
};

class LiveBackends {
 public:
  virtual ~LiveBackends() = default;

  // The back ends, each handed over once; no audio back end without the
  // host's audio output (the device then plays out on the clock).
  virtual std::unique_ptr<AudioPlayout> take_audio() = 0;
  virtual std::unique_ptr<WindowBackend> take_window() = 0;
  // Desktop events first, then those of script.
  virtual std::shared_ptr<EventSource> events(std::shared_ptr<EventSource> script,
                                              std::shared_ptr<const AudioDevice> audio) = 0;

  virtual RepaintCounts repaints() const = 0;

  // After the run: lets the audio device play out what it was given and
  // clears the status line.
  virtual void finish(AudioDevice& audio) = 0;
};

}  // namespace vyros
