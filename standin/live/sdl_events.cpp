#include "live/sdl_events.h"

#include <algorithm>
#include <climits>
#include <limits>

#include "interrupt.h"
#include "live/desktop_wait.h"
#include "live/key_map.h"

namespace vyros {

namespace {

// Ends the wait for the desktop's events (called on the interrupt's own
// thread): ours, or SDL's where the display is not watched.
void wake_event_wait() {
  DesktopWait::wake();
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  SDL_PushEvent(&e);
}

}  // namespace

SdlEvents::SdlEvents(std::shared_ptr<EventSource> script, std::shared_ptr<const AudioDevice> audio,
                     SdlWindow& window)
    : script_(std::move(script)),
      audio_(audio),
      window_(window),
      desktop_(window.sdl_window()),
      status_(std::move(audio)) {
  catch_interrupts(wake_event_wait);
  window_.content_size(size_.first, size_.second);
}

SdlEvents::~SdlEvents() { catch_interrupts(nullptr); }

void SdlEvents::handle(const SDL_Event& e, uint64_t now_us) {
  switch (e.type) {
    case SDL_QUIT:  // the window's close button
      pending_.push_back({now_us, kEventClose, 0});
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
          e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        window_.show();
      if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) resized(now_us);
      if (e.window.event == SDL_WINDOWEVENT_ENTER) entering_ = true;
      break;
    case SDL_MOUSEMOTION: {
      // The pointer coming into the window is not a move within it, nor is
      // news of it where it already was.
      std::pair<int32_t, int32_t> at{content(e.motion.x), content(e.motion.y)};
      bool moved = !entering_ && at != pointer_;
      entering_ = false;
      pointer_ = at;
      if (!moved) break;
      pending_.push_back(
          {now_us,
           VYROS_EVENT_POINTER,
           0,
           {content(e.motion.x), content(e.motion.y),
            int32_t(e.motion.state & (SDL_BUTTON_LMASK | SDL_BUTTON_MMASK | SDL_BUTTON_RMASK))}});
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // SDL numbers left, middle and right 1 to 3, as the window system does.
      if (e.button.button >= SDL_BUTTON_LEFT && e.button.button <= SDL_BUTTON_RIGHT)
        pending_.push_back(
            {now_us,
             VYROS_EVENT_BUTTON,
             e.button.button,
             {content(e.button.x), content(e.button.y), e.type == SDL_MOUSEBUTTONDOWN ? 1 : 0}});
      break;
    case SDL_MOUSEWHEEL: {
      int32_t steps = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      if (steps != 0) pending_.push_back({now_us, VYROS_EVENT_WHEEL, 0, {steps, 0, 0}});
      break;
    }
    case SDL_KEYDOWN: {
      if (e.key.repeat && !key_repeats(e.key.keysym.sym)) break;
      auto code = key_code(e.key.keysym.sym, e.key.keysym.mod);
      bool comes_typed = code && *code < 0x80 && typed_keys_.find(char(*code)) != std::string::npos;
      if (code && !comes_typed) pending_.push_back({now_us, kEventKey, *code});
      break;
    }
    case SDL_TEXTINPUT:
      if (e.text.text[0] && !e.text.text[1] &&
          typed_keys_.find(e.text.text[0]) != std::string::npos)
        pending_.push_back({now_us, kEventKey, e.text.text[0]});
      break;
    default: break;
  }
}

// Only a new content size is an event: the desktop tells of sizes set
// again and of the window's first.
void SdlEvents::resized(uint64_t now_us) {
  int32_t w = 0, h = 0;
  window_.content_size(w, h);
  if (std::pair(w, h) == size_) return;
  size_ = {w, h};
  pending_.push_back({now_us, VYROS_EVENT_RESIZED, 0, {w, h, 0}});
}

int32_t SdlEvents::content(int32_t desktop) const { return desktop / window_.scale(); }

void SdlEvents::pump(uint64_t now_us) {
  if (take_interrupt()) pending_.push_back({now_us, kEventClose, 0});
  // Asking the display for news takes a system call or two; a guest that
  // polls every few milliseconds gets them at the pace a person types.
  if (pumped_ && now_us - last_pump_us_ < kPumpPeriodUs) return;
  pumped_ = true;
  last_pump_us_ = now_us;
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle(e, now_us);
}

void SdlEvents::take_typed_keys(const std::string& characters) {
  typed_keys_ = characters;
  SDL_StartTextInput();
}

void SdlEvents::set_track(const std::string& name, uint64_t duration_ms,
                          std::function<bool()> paused) {
  status_.set_track(name, duration_ms, std::move(paused));
}

std::optional<ScriptedEvent> SdlEvents::take(uint64_t now_us) {
  pump(now_us);
  status_.update(now_us);
  if (pending_.empty()) return script_->take(now_us);
  ScriptedEvent e = pending_.front();
  pending_.pop_front();
  return e;
}

std::optional<uint64_t> SdlEvents::next_wake(uint64_t now_us) const {
  if (!pending_.empty()) return now_us;
  return script_->next_wake(now_us).value_or(std::numeric_limits<uint64_t>::max());
}

void SdlEvents::wait(Clock& clock, uint64_t now_us, uint64_t until_us) {
  // Until the wake, the run's deadline or the status line's next update
  // (when it would show something new), whichever comes first; a desktop
  // event ends the wait sooner.
  uint64_t wait_us = until_us - now_us;
  if (status_.may_change())
    wait_us = std::min(wait_us, status_.due_us() > now_us ? status_.due_us() - now_us : 0);
  if (const Deadline& d = clock.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        *d - std::chrono::steady_clock::now());
    wait_us = std::min<uint64_t>(wait_us, uint64_t(std::max<int64_t>(left.count(), 0)));
  }
  // SDL times the wait in whole milliseconds of its own tick, which can end
  // it up to a millisecond early: what is left is waited for again.
  uint64_t end_us = now_us + wait_us;
  SDL_Event e;
  for (uint64_t now = now_us;;) {
    int timeout_ms = int(std::min<uint64_t>((end_us - now + 999) / 1000, INT_MAX));
    if (next_event(e, timeout_ms)) {
      handle(e, clock.now_us());
      return;
    }
    if (woken_) return;
    now = clock.now_us();
    if (now >= end_us) return;
  }
}

// Where the display is watched, SDL is only asked for what it has already
// read (which empties Xlib's queue too) before the wait on the connection.
bool SdlEvents::next_event(SDL_Event& e, int timeout_ms) {
  woken_ = false;
  if (!desktop_.watching()) return SDL_WaitEventTimeout(&e, timeout_ms);
  SDL_PumpEvents();
  if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return true;
  woken_ = desktop_.wait(timeout_ms) == DesktopWait::Ended::Woken;
  return false;
}

}  // namespace vyros
