// A file written in a held folder that takes its name only when finished:
// the data goes to an unnamed file made in that folder's descriptor
// (O_TMPFILE), or where the file system has none to a hidden partial file
// made there, and commit() gives it the name in one step, replacing what
// was there. Every step acts through the folder's descriptor, never a
// path, so a folder the host swaps for a link meanwhile is not followed.
// Dropped without commit(), it leaves nothing (the named partial file of
// a process killed outright excepted).
#pragma once
#include <string>

#include "services/root_resolver.h"

namespace vyros {

class StagedFile {
 public:
  // How the data waits: in an unnamed file where the file system has them,
  // or in a hidden partial file (where it has none; tests ask for it).
  enum class Staging { Unnamed, Named };

  // Takes the folder; name is the last component there. A negative errno
  // in error() when no file can be made.
  StagedFile(HostFd folder, std::string name, Staging staging = Staging::Unnamed);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  int32_t error() const { return error_; }
  // The data's descriptor, to write through; still owned by this.
  int fd() const { return data_.get(); }
  // Gives the data its name: 0, or a negative errno (the data dropped).
  int32_t commit();

 private:
  // A hidden name beside the destination, free at the time of asking.
  std::string spare_name(int n) const;
  int32_t link_unnamed();
  void open_named();

  HostFd folder_;
  std::string name_;
  HostFd data_;
  std::string partial_;  // the named partial file's name, if one is used
  int32_t error_ = 0;
};

}  // namespace vyros
