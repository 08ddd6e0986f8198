#include "live/live_devices.h"

#include "live/sdl_audio.h"
#include "live/sdl_context.h"
#include "services/live_backends.h"

namespace vyros {

LiveDevices::LiveDevices(const WindowConfig& window, int scale, const AudioConfig& audio)
    : context_(SdlContext::start(false)),
      window_owned_(std::make_unique<SdlWindow>(context_, window, scale)),
      window_(window_owned_.get()) {
  if (!audio.present) return;
  // Either step can throw, and audio_ then stays null: AudioDevice puts a ModelPlayout in place of
  // a null play-out.
  try {
    context_->start_audio();
    audio_ = std::make_unique<SdlPlayout>(context_, audio.buffer_frames);
  } catch (const DeviceUnavailable& e) {
    without_sound_ = e.what();
  }
}

LiveDevices::~LiveDevices() = default;

std::unique_ptr<AudioPlayout> LiveDevices::take_audio() { return std::move(audio_); }

// window_ still points at the window afterwards, so the new owner must keep it alive while the
// event source uses it.
std::unique_ptr<WindowBackend> LiveDevices::take_window() { return std::move(window_owned_); }

std::shared_ptr<EventSource> LiveDevices::events(std::shared_ptr<EventSource> script,
                                                 std::shared_ptr<const AudioDevice> audio) {
  events_ = std::make_shared<SdlEvents>(std::move(script), std::move(audio), *window_);
  return events_;
}

// Does nothing before events() has been called: the characters are not kept for later.
void LiveDevices::take_typed_keys(const std::string& characters) {
  if (events_) events_->take_typed_keys(characters);
}

void LiveDevices::set_track(const std::string& name, uint64_t duration_ms,
                            std::function<bool()> paused) {
  if (events_) events_->set_track(name, duration_ms, std::move(paused));
}

void LiveDevices::finish(AudioDevice& audio) {
  audio.finish();
  if (events_) events_->clear_status();
}

}  // namespace vyros
