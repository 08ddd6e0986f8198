// Live events: the desktop's key presses and the window's close (or Ctrl-C
// in the terminal) become the window system's events, ahead of any
// scripted ones. Each poll also keeps the window shown and the terminal's
// status line current.
#pragma once
#include <deque>
#include <memory>

#include "live/sdl_window.h"
#include "live/status_line.h"
#include "services/audio.h"
#include "services/events.h"

namespace vyros {

class SdlEvents : public EventSource {
 public:
  // Takes over Ctrl-C and SIGTERM (interrupt.h).
  SdlEvents(std::shared_ptr<EventSource> script, std::shared_ptr<const AudioDevice> audio,
            std::shared_ptr<const WindowSystem> shown, SdlWindow& window);

  std::optional<ScriptedEvent> take(uint64_t now_us) override;
  // A live event can come at any time: look again after one poll step.
  std::optional<uint64_t> next_wake(uint64_t now_us) const override;

  void clear_status() { status_.clear(); }

 private:
  void pump(uint64_t now_us);
  void update_status(uint64_t now_us);

  std::shared_ptr<EventSource> script_;
  std::shared_ptr<const AudioDevice> audio_;
  std::shared_ptr<const WindowSystem> shown_;  // what the guest presented
  SdlWindow& window_;
  std::deque<ScriptedEvent> pending_;
  StatusLine status_;
};

}  // namespace vyros
