// One file of the list made ready for the player: checked by the player's
// own rules (daxo's checks) and served where the player finds it under its
// own name (song.flac plays as /audio/song.daxo): a DAXO file as it is,
// any other converted to the player's format as `daxo encode` converts it,
// as the player reads it (served_track.h). Only input of unknown length
// (standard input, a pipe) is first read to its end into the folder.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "services/served_file.h"
#include "track_folder.h"

namespace vyros_play {

struct Track {
  std::string name;         // the file's own name, as given: "song.flac"
  std::string guest_path;   // "/audio/song.daxo"
  std::string description;  // "FLAC, 44100 Hz, 16-bit, stereo, 03:45"
  uint64_t duration_ms = 0;
  uint64_t frames = 0;           // frames the player hands its device for the whole track
  vyros::ServedFileOpener open;  // the file the player reads at guest_path
  // Set (on the thread that makes the track) once the source has ended
  // early or failed part-way: the line that says so, and the frames it held.
  struct Shortfall {
    std::mutex mutex;
    bool ended_short = false;  // the frames below are all there are
    std::string problem;       // empty when it is not worth a word
    uint64_t frames = 0;
  };
  std::shared_ptr<Shortfall> shortfall = std::make_shared<Shortfall>();
};

// The file given, made ready in the folder (which then holds only it);
// nullopt with a one-line reason naming the file when it cannot be played:
// missing, not audio, too fast to stream, too large or too long.
std::optional<Track> prepare_track(const std::string& file, const TrackFolder& folder,
                                   std::string* error);

}  // namespace vyros_play
