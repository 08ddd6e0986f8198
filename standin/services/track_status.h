// The terminal's status line for what the audio device plays (status_line.h):
// the time played, and where a command names the track, its name, its
// length, the part played and the time left. Shared by live play and by
// headless play on the real-time clock.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/audio.h"
#include "services/status_line.h"

namespace vyros {

class TrackStatus {
 public:
  explicit TrackStatus(std::shared_ptr<const AudioDevice> audio) : audio_(std::move(audio)) {}

  bool on() const { return line_.on(); }
  // The track playing from now on: its frames follow all the device has
  // taken so far (which may still play). The line of the track before ends
  // there, at the time it reached, and stays. paused: whether the player is
  // paused, where the command knows it; without it the line says so while
  // the device is not fed.
  void set_track(const std::string& name, uint64_t duration_ms, std::function<bool()> paused);
  // At the end: a track's line stays, at the time it reached; any other
  // is cleared.
  void end();

  // Rewrites the line when it is due (at most 10 times a second).
  void update(uint64_t now_us);
  // When it is next due, and whether it would show something new then.
  uint64_t due_us() const { return line_.due_us(); }
  bool may_change() const;

 private:
  struct Track {
    std::string name;
    uint64_t duration_ms = 0;
    uint64_t first_frame = 0;
    std::function<bool()> paused;
  };
  PlayStatus status() const;
  void end_track_line();

  std::shared_ptr<const AudioDevice> audio_;
  StatusLine line_;
  std::optional<Track> track_;
};

}  // namespace vyros
