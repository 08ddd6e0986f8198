// Live events: the desktop's key presses, the pointer's moves, buttons and
// wheel, the window's new size and its close (or Ctrl-C in the terminal)
// become the window system's events, ahead of any
// scripted ones. Each take also keeps the window shown and the terminal's
// status line current. A wait for events sleeps until the desktop's next
// event (desktop_wait.h).
#pragma once
#include <SDL.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "live/desktop_wait.h"
#include "live/sdl_window.h"
#include "services/audio.h"
#include "services/events.h"
#include "services/track_status.h"

namespace vyros {

class SdlEvents : public EventSource {
 public:
  // Takes over Ctrl-C and SIGTERM (interrupt.h).
  SdlEvents(std::shared_ptr<EventSource> script, std::shared_ptr<const AudioDevice> audio,
            SdlWindow& window);
  ~SdlEvents() override;

  std::optional<ScriptedEvent> take(uint64_t now_us) override;
  // A desktop event can come at any time: without a scripted one, the
  // next wake is as late as can be.
  std::optional<uint64_t> next_wake(uint64_t now_us) const override;
  void wait(Clock& clock, uint64_t now_us, uint64_t until_us) override;

  // At the end: a track's line stays, at the time it reached; any other
  // is cleared.
  void clear_status() { status_.end(); }

  // Keys typed as one of these characters come as that character's key
  // event, whichever key and modifiers give it (">" is Shift and "." on
  // one keyboard, a key of its own on another): for a command's own keys.
  void take_typed_keys(const std::string& characters);
  // The track playing, for the status line: its name and length; its time
  // played counts from now.
  void set_track(const std::string& name, uint64_t duration_ms, std::function<bool()> paused);

 private:
  void pump(uint64_t now_us);
  // The desktop's next event, waiting for it up to timeout_ms; false when
  // there is none, woken_ then telling whether the wait was woken.
  bool next_event(SDL_Event& e, int timeout_ms);
  void handle(const SDL_Event& e, uint64_t now_us);
  // A desktop coordinate in the window as one of its content.
  int32_t content(int32_t desktop) const;
  void resized(uint64_t now_us);

  std::shared_ptr<EventSource> script_;
  std::shared_ptr<const AudioDevice> audio_;
  SdlWindow& window_;
  DesktopWait desktop_;
  bool woken_ = false;
  static constexpr uint64_t kPumpPeriodUs = 25000;  // the desktop's events are read this often
  bool pumped_ = false;
  uint64_t last_pump_us_ = 0;
  std::deque<ScriptedEvent> pending_;
  std::pair<int32_t, int32_t> size_;     // the content size last told of
  bool entering_ = false;                // the pointer has just come into the window
  std::pair<int32_t, int32_t> pointer_;  // where it was last, in the content
  std::string typed_keys_;
  TrackStatus status_;
};

}  // namespace vyros
