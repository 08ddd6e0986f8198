#include "live/sdl_events.h"

#include <SDL.h>

#include <cstdio>

#include "live/interrupt.h"
#include "live/key_map.h"

namespace vyros {

namespace {
constexpr uint64_t kPollStepUs = 10000;
}

SdlEvents::SdlEvents(std::shared_ptr<EventSource> script, std::shared_ptr<const AudioDevice> audio,
                     std::shared_ptr<const WindowSystem> shown, SdlWindow& window)
    : script_(std::move(script)), audio_(std::move(audio)), shown_(std::move(shown)), window_(window) {
  catch_interrupts();
}

void SdlEvents::pump(uint64_t now_us) {
  if (take_interrupt()) pending_.push_back({now_us, kEventClose, 0});
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:  // the window's close button
        pending_.push_back({now_us, kEventClose, 0});
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          window_.show();
        break;
      case SDL_KEYDOWN: {
        if (e.key.repeat && !key_repeats(e.key.keysym.sym)) break;
        if (auto code = key_code(e.key.keysym.sym, e.key.keysym.mod))
          pending_.push_back({now_us, kEventKey, *code});
        break;
      }
      default:
        break;
    }
  }
}

void SdlEvents::update_status(uint64_t now_us) {
  if (!status_.due(now_us)) return;
  uint64_t tenths = audio_->frames_played() / (AudioDevice::kRate / 10);
  char text[128];
  std::snprintf(text, sizeof text, "live: %llu.%llu s played | %llu frames presented | %u underruns",
                (unsigned long long)(tenths / 10), (unsigned long long)(tenths % 10),
                (unsigned long long)shown_->frames_presented(), audio_->underruns());
  status_.show(now_us, text);
}

std::optional<ScriptedEvent> SdlEvents::take(uint64_t now_us) {
  pump(now_us);
  update_status(now_us);
  if (pending_.empty()) return script_->take(now_us);
  ScriptedEvent e = pending_.front();
  pending_.pop_front();
  return e;
}

std::optional<uint64_t> SdlEvents::next_wake(uint64_t now_us) const {
  if (!pending_.empty()) return now_us;
  std::optional<uint64_t> scripted = script_->next_wake(now_us);
  uint64_t step = now_us + kPollStepUs;
  return scripted && *scripted < step ? *scripted : step;
}

}  // namespace vyros
