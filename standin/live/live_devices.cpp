#include "live/live_devices.h"

#include "live/sdl_audio.h"
#include "live/sdl_context.h"
#include "live/sdl_events.h"
#include "live/sdl_window.h"

namespace vyros {

LiveDevices::LiveDevices(const WindowConfig& window, int scale, uint32_t buffer_frames)
    : context_(SdlContext::start()),
      audio_(std::make_unique<SdlPlayout>(context_, buffer_frames)),
      window_owned_(std::make_unique<SdlWindow>(context_, window, scale)),
      window_(window_owned_.get()) {}

LiveDevices::~LiveDevices() = default;

std::unique_ptr<AudioPlayout> LiveDevices::take_audio() { return std::move(audio_); }

std::unique_ptr<WindowBackend> LiveDevices::take_window() { return std::move(window_owned_); }

std::shared_ptr<EventSource> LiveDevices::events(std::shared_ptr<EventSource> script,
                                                 std::shared_ptr<const AudioDevice> audio,
                                                 std::shared_ptr<const WindowSystem> window) {
  events_ = std::make_shared<SdlEvents>(std::move(script), std::move(audio), std::move(window), *window_);
  return events_;
}

void LiveDevices::finish(AudioDevice& audio) {
  audio.finish();
  if (events_) events_->clear_status();
}

}  // namespace vyros
