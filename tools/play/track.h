// One file of the list made ready for the player: checked by the player's
// own rules (daxo's checks), converted to the player's format unless it is
// a DAXO file already, and put where the player finds it under its own
// name: song.flac plays as /audio/song.daxo.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "track_folder.h"

namespace vyros_play {

struct Track {
  std::string name;         // the file's own name, as given: "song.flac"
  std::string guest_path;   // "/audio/song.daxo"
  std::string description;  // "FLAC, 44100 Hz, 16-bit, stereo, 03:45"
  uint64_t duration_ms = 0;
  uint64_t frames = 0;  // frames the player hands its device for the whole track
};

// The file given, made ready in the folder (which then holds only it);
// nullopt with a one-line reason naming the file when it cannot be played:
// missing, not audio, too fast to stream, too large or too long.
std::optional<Track> prepare_track(const std::string& file, const TrackFolder& folder,
                                   std::string* error);

}  // namespace vyros_play
