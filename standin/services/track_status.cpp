#include "services/track_status.h"

#include <algorithm>

namespace vyros {
namespace {

bool device_fed(AudioState state) {
  return state == AudioState::Playing || state == AudioState::Starved;
}

}  // namespace

void TrackStatus::set_track(const std::string& name, uint64_t duration_ms,
                            std::function<bool()> paused) {
  end_track_line();
  line_.clear();
  track_ = Track{name, duration_ms, audio_->frames_accepted(), std::move(paused)};
}

void TrackStatus::end_track_line() {
  if (!track_ || !line_.on()) return;
  PlayStatus s = status();
  // What of the track has been handed over plays to its end.
  uint64_t handed = audio_->frames_accepted() - track_->first_frame;
  s.played_ms = std::min(track_->duration_ms, handed * 1000 / AudioDevice::kRate);
  line_.show(0, status_text(s));
  line_.keep();
}

void TrackStatus::end() {
  if (track_)
    end_track_line();
  else
    line_.clear();
}

PlayStatus TrackStatus::status() const {
  PlayStatus s;
  uint64_t first = track_ ? track_->first_frame : 0, played = audio_->frames_played();
  s.played_ms = (played > first ? played - first : 0) * 1000 / AudioDevice::kRate;
  s.paused = track_ && track_->paused ? track_->paused() : !device_fed(audio_->state());
  s.underruns = audio_->underruns();
  if (track_) {
    s.duration_ms = track_->duration_ms;
    s.name = track_->name;
  }
  return s;
}

void TrackStatus::update(uint64_t now_us) {
  if (line_.due(now_us)) line_.show(now_us, status_text(status()));
}

// While the device is idle the line can only change with what the guest
// does; otherwise the time played moves on.
bool TrackStatus::may_change() const {
  if (!line_.on()) return false;
  return !audio_->idle() || status_text(status()) != line_.text();
}

}  // namespace vyros
