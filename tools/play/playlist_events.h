// The events a track's player gets: those of the devices (the desktop's,
// the script's), less the list's own keys, > for the next track and < for
// the previous one, which end the track instead; and a close event once
// the track has played out, so that the list moves on.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "services/audio.h"
#include "services/events.h"
#include "services/window.h"

namespace vyros_play {

class PlaylistEvents : public vyros::EventSource {
 public:
  // Why this source ended the track.
  enum class End { None, PlayedOut, Next, Previous, Interrupted };

  PlaylistEvents(std::shared_ptr<vyros::EventSource> devices,
                 std::shared_ptr<const vyros::AudioDevice> audio);

  // A track starts: it has played out once the device has taken this many
  // frames of it and played them. Clears end().
  void start_track(uint64_t frames);
  End end() const { return end_; }

  std::optional<vyros::ScriptedEvent> take(uint64_t now_us) override;
  std::optional<uint64_t> next_wake(uint64_t now_us) const override;
  // As the devices' source waits: the desktop's events end it at once.
  void wait(vyros::Clock& clock, uint64_t now_us, uint64_t until_us) override;

 private:
  bool played_out(uint64_t now_us) const;
  vyros::ScriptedEvent close(uint64_t now_us, End why);

  std::shared_ptr<vyros::EventSource> devices_;
  std::shared_ptr<const vyros::AudioDevice> audio_;
  uint64_t first_frame_ = 0, frames_ = 0;
  End end_ = End::None;
};

}  // namespace vyros_play
