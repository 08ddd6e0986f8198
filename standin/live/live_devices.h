// The live back ends of the stand-in's devices, on SDL: the host's audio
// output, a desktop window and its keyboard.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "live/sdl_events.h"
#include "live/sdl_window.h"
#include "services/audio.h"
#include "services/events.h"
#include "services/live_backends.h"
#include "services/window.h"

namespace vyros {

class SdlContext;

class LiveDevices : public LiveBackends {
 public:
  // Opens the display, and the host's audio output unless the audio
  // device is to be missing (audio.present false: the guest's probe finds
  // none, and no sound device is needed). Throws DeviceUnavailable with one
  // line when the display cannot be had; without the host's audio output
  // the device plays out silently on the host's clock (without_sound()).
  LiveDevices(const WindowConfig& window, int scale, const AudioConfig& audio);
  ~LiveDevices() override;

  // Why the host's audio output could not be had, in a few words; empty
  // when it is there or was not asked for.
  const std::string& without_sound() const { return without_sound_; }

  std::unique_ptr<AudioPlayout> take_audio() override;
  std::unique_ptr<WindowBackend> take_window() override;
  std::shared_ptr<EventSource> events(std::shared_ptr<EventSource> script,
                                      std::shared_ptr<const AudioDevice> audio) override;
  RepaintCounts repaints() const override { return window_->repaints(); }
  void finish(AudioDevice& audio) override;

  // For a command that plays tracks (after events()): the typed characters
  // that are its own keys, and the track playing, named on the status line
  // (the line of the track before ends there, at the time it reached);
  // paused, where the command knows whether the player is paused (without
  // it, the line says so while the device is not fed).
  void take_typed_keys(const std::string& characters);
  void set_track(const std::string& name, uint64_t duration_ms, std::function<bool()> paused = {});

 private:
  std::shared_ptr<SdlContext> context_;
  std::unique_ptr<AudioPlayout> audio_;
  std::unique_ptr<SdlWindow> window_owned_;
  SdlWindow* window_;
  std::shared_ptr<SdlEvents> events_;
  std::string without_sound_;
};

}  // namespace vyros
