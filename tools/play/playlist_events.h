// The events a track's player gets: those of the devices (the desktop's,
// the script's), less the list's own keys, > for the next track and < for
// the previous one, which end the track instead; and a close event once
// the player has handed the device the track's last frame, so that the
// next player starts while those frames still play and the device never
// runs dry between tracks.
//
// The volume and the pause the keys have set go on from track to track:
// a new player first finds, before anything else, the keys that bring it
// to the level and the pause the last one had (the player starts at 100,
// playing, and steps its volume by 10 between 0 and 400).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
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

  // A track starts: it has been handed over once the device has taken this
  // many frames of it, or as many as held() gives once it gives some (a
  // source that ended early). play_out: nothing follows it, so the close
  // waits until the device has played out what it was handed. Clears end().
  void start_track(uint64_t frames, std::function<std::optional<uint64_t>()> held = {},
                   bool play_out = false);
  End end() const { return end_; }
  // The level the next player starts at (0 to 400, a multiple of 10).
  void set_volume(int volume) { volume_ = volume; }
  int volume() const { return volume_; }
  bool paused() const { return paused_; }

  std::optional<vyros::ScriptedEvent> take(uint64_t now_us) override;
  std::optional<uint64_t> next_wake(uint64_t now_us) const override;
  // As the devices' source waits: the desktop's events end it at once.
  void wait(vyros::Clock& clock, uint64_t now_us, uint64_t until_us) override;

 private:
  bool handed_over() const;
  // When the track's close is due, once it has been handed over.
  uint64_t close_due(uint64_t now_us) const;
  vyros::ScriptedEvent close(uint64_t now_us, End why);
  // A key on its way to the player: the state it sets.
  void follow(int32_t key);

  std::shared_ptr<vyros::EventSource> devices_;
  std::shared_ptr<const vyros::AudioDevice> audio_;
  uint64_t first_frame_ = 0, frames_ = 0;
  std::function<std::optional<uint64_t>()> held_;
  End end_ = End::None;
  bool play_out_ = false;
  int volume_ = 100;
  bool paused_ = false;
  std::deque<int32_t> carried_;  // keys the new player gets first
};

}  // namespace vyros_play
