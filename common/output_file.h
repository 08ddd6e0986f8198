// A host output file that appears under its name only when it is complete.
//
// The data goes to an unnamed file in the destination's folder (O_TMPFILE),
// and commit() links it in under the destination's name, replacing an
// older file there in one step. Until then there is no name to leave
// behind: a writer that fails, is destroyed without commit() or is killed
// (even by SIGKILL) leaves nothing, and an older file stays as it was.
// Where the folder's file system has no unnamed files, a named partial
// file beside the destination stands in; it is removed when the writer is
// destroyed without commit(), and on TERM, INT, HUP and PIPE once
// guard_process() has run (process_guard.h). Partial files are named
// "DEST.partial-PID-N": one that a killed process left (SIGKILL between
// naming and renaming) is removed by the next writer of the same
// destination, in any of the commands.
//
// Only regular files are written. A destination that is a folder, a pipe,
// a socket or a device is refused at once: a pipe without a reader blocks
// the writer, and what went to a device cannot be taken back after a
// failure. /dev/null is the exception: it discards, never blocks and
// leaves nothing that could look valid. A destination that is a symbolic
// link is written at the link's target, so the link stays.
#pragma once
#include <filesystem>
#include <string>

namespace vyros {

class OutputFile {
 public:
  // How the data waits for commit(): in an unnamed file where the file
  // system has them, or in a named partial file beside the destination
  // (what happens where it has none; tests ask for it to see that case).
  enum class Staging { Unnamed, Named };

  explicit OutputFile(std::filesystem::path destination, Staging staging = Staging::Unnamed);
  ~OutputFile();  // drops the data unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The reason an output cannot be written at destination, found before
  // any work is done ("cannot write DEST: why"); empty when it can. Leaves
  // nothing behind.
  static std::string check(const std::filesystem::path& destination);

  const std::filesystem::path& destination() const { return destination_; }
  // Where to write, with any open for writing: the unnamed file (through
  // /proc/self/fd), the named partial file, or /dev/null. Empty when the
  // destination was refused.
  const std::filesystem::path& temp_path() const { return temp_; }
  // Empty while the file can be written; otherwise the one-line reason,
  // which commit() gives too.
  const std::string& error() const { return error_; }

  // Puts the finished data in place under the destination's name. False,
  // with a one-line reason in *error, when that fails; the data is dropped.
  bool commit(std::string* error);

 private:
  enum class Kind { Refused, Unnamed, Named, Discarded };
  void open_unnamed();
  void open_named();
  bool link_unnamed(std::string* why);
  void drop();  // the descriptor, and the data unless committed
  bool fail(const std::string& why, std::string* error);

  std::filesystem::path destination_;
  std::filesystem::path target_;  // the destination, symbolic links followed
  std::filesystem::path temp_;
  Kind kind_ = Kind::Refused;
  int fd_ = -1;      // the unnamed file
  int ticket_ = -1;  // the named partial file's, for the signal handlers
  std::string error_;
  bool committed_ = false;
};

}  // namespace vyros
