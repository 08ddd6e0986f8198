// The player's file system root while vyros-play runs: a temporary folder
// holding audio/ with at most the one track playing. It is removed when
// vyros-play ends, however it ends: normally by this object, and when the
// process dies (a second Ctrl-C, a crash, kill) by a small helper process
// that waits for it to go. The helper makes the folder itself, so that the
// folder never exists without it, and outlives signals sent to the whole
// process group.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vyros_play {

class TrackFolder {
 public:
  // Creates the folder under the system's temporary folder; throws
  // std::runtime_error when it cannot.
  TrackFolder();
  ~TrackFolder();
  TrackFolder(const TrackFolder&) = delete;
  TrackFolder& operator=(const TrackFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Where a track named name goes: root/audio/name.
  std::filesystem::path host_path(const std::string& name) const { return root_ / "audio" / name; }
  // The same as the player sees it: /audio/name.
  static std::string guest_path(const std::string& name) { return "/audio/" + name; }
  // Removes every track in the folder.
  void clear() const;

 private:
  std::filesystem::path root_;
  int alive_ = -1;  // write end of the pipe the helper waits on
  pid_t helper_ = -1;
};

}  // namespace vyros_play
