#include "playlist_events.h"

#include <algorithm>
#include <cstdlib>

#include <vyros/abi.h>

#include "interrupt.h"

namespace vyros_play {

PlaylistEvents::PlaylistEvents(std::shared_ptr<vyros::EventSource> devices,
                               std::shared_ptr<const vyros::AudioDevice> audio)
    : devices_(std::move(devices)), audio_(std::move(audio)) {}

namespace {

constexpr int kPlayerVolume = 100;  // where a player starts
constexpr int kStep = 10, kMaxVolume = 400;

}  // namespace

void PlaylistEvents::start_track(uint64_t frames, std::function<std::optional<uint64_t>()> held,
                                 bool play_out) {
  first_frame_ = audio_->frames_accepted();
  frames_ = frames;
  held_ = std::move(held);
  play_out_ = play_out;
  end_ = End::None;
  carried_.clear();
  int steps = (volume_ - kPlayerVolume) / kStep;
  for (int i = 0; i < std::abs(steps); ++i) carried_.push_back(steps > 0 ? '+' : '-');
  if (paused_) carried_.push_back(' ');
}

// As the player takes them (its key handling).
void PlaylistEvents::follow(int32_t key) {
  uint32_t low = uint32_t(key) & 0xFF;
  if (low == '+' || low == '=' || key == VYROS_KEY_UP) {
    if (volume_ <= kMaxVolume - 1) volume_ += kStep;
  } else if (low == '-' || low == '_' || key == VYROS_KEY_DOWN) {
    if (volume_ > 0) volume_ -= kStep;
  } else if (low == ' ') {
    paused_ = !paused_;
  }
}

bool PlaylistEvents::handed_over() const {
  uint64_t frames = frames_;
  if (held_)
    if (std::optional<uint64_t> h = held_()) frames = std::min(frames, *h);
  return audio_->frames_accepted() - first_frame_ >= frames;
}

uint64_t PlaylistEvents::close_due(uint64_t now_us) const {
  return play_out_ ? std::max(now_us, audio_->sounding_until_us()) : now_us;
}

vyros::ScriptedEvent PlaylistEvents::close(uint64_t now_us, End why) {
  end_ = why;
  return {now_us, vyros::kEventClose, 0};
}

std::optional<vyros::ScriptedEvent> PlaylistEvents::take(uint64_t now_us) {
  if (end_ != End::None) return std::nullopt;  // the close is out; the player is leaving
  // Ctrl-C ends the list in order, headless too.
  if (vyros::take_interrupt()) return close(now_us, End::Interrupted);
  if (!carried_.empty()) {
    int32_t key = carried_.front();
    carried_.pop_front();
    return vyros::ScriptedEvent{now_us, vyros::kEventKey, key};
  }
  if (handed_over() && close_due(now_us) <= now_us) return close(now_us, End::PlayedOut);
  std::optional<vyros::ScriptedEvent> e = devices_->take(now_us);
  if (e && e->type == vyros::kEventKey && e->key == '>') return close(now_us, End::Next);
  if (e && e->type == vyros::kEventKey && e->key == '<') return close(now_us, End::Previous);
  if (e && e->type == vyros::kEventKey) follow(e->key);
  return e;
}

std::optional<uint64_t> PlaylistEvents::next_wake(uint64_t now_us) const {
  std::optional<uint64_t> wake = devices_->next_wake(now_us);
  if (end_ != End::None) return wake;
  // A key to be carried over, at once; once every frame is in, the close.
  if (!carried_.empty()) return now_us;
  if (handed_over()) return wake ? std::min(*wake, close_due(now_us)) : close_due(now_us);
  return wake;
}

void PlaylistEvents::wait(vyros::Clock& clock, uint64_t now_us, uint64_t until_us) {
  devices_->wait(clock, now_us, until_us);
}

}  // namespace vyros_play
