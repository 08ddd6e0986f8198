/*
 * Passes device events to the player and turns the end of a playlist track into a close event. An
 * interrupt, the end of the sound, or a '>' or '<' key makes take() return that close and note the
 * reason in end_, after which it returns nothing. start_track() must run before each track: it
 * clears end_ and sets the frame count from which progress is measured.
 */
#include "playlist_events.h"

#include <algorithm>

#include "services/interrupt.h"

namespace vyros_play {

PlaylistEvents::PlaylistEvents(std::shared_ptr<vyros::EventSource> devices,
                               std::shared_ptr<const vyros::AudioDevice> audio)
    : devices_(std::move(devices)), audio_(std::move(audio)) {}

void PlaylistEvents::start_track(uint64_t frames) {
  first_frame_ = audio_->frames_accepted();
  frames_ = frames;
  end_ = End::None;
}

// Accepted frames may still be sounding, so both tests are needed. With first_frame_ 1000 and
// frames_ 500, the count must reach 1500 and the sound must have ended.
bool PlaylistEvents::played_out(uint64_t now_us) const {
  return audio_->frames_accepted() - first_frame_ >= frames_ &&
         now_us >= audio_->sounding_until_us();
}

vyros::ScriptedEvent PlaylistEvents::close(uint64_t now_us, End why) {
  end_ = why;
  return {now_us, vyros::kEventClose, 0};
}

std::optional<vyros::ScriptedEvent> PlaylistEvents::take(uint64_t now_us) {
  if (end_ != End::None) return std::nullopt;  // the close is out; the player is leaving
  // Ctrl-C ends the list in order, headless too.
  if (vyros::take_interrupt()) return close(now_us, End::Interrupted);
  if (played_out(now_us)) return close(now_us, End::PlayedOut);
  std::optional<vyros::ScriptedEvent> e = devices_->take(now_us);
  if (e && e->type == vyros::kEventKey && e->key == '>') return close(now_us, End::Next);
  if (e && e->type == vyros::kEventKey && e->key == '<') return close(now_us, End::Previous);
  return e;
}

std::optional<uint64_t> PlaylistEvents::next_wake(uint64_t now_us) const {
  std::optional<uint64_t> wake = devices_->next_wake(now_us);
  // Once every frame is in, the track plays out when its sound ends.
  if (end_ == End::None && audio_->frames_accepted() - first_frame_ >= frames_) {
    // The max keeps the wake time from lying in the past.
    uint64_t done = std::max(now_us, audio_->sounding_until_us());
    wake = wake ? std::min(*wake, done) : done;
  }
  return wake;
}

void PlaylistEvents::wait(vyros::Clock& clock, uint64_t now_us, uint64_t until_us) {
  devices_->wait(clock, now_us, until_us);
}

}  // namespace vyros_play
