// A host output file that appears under its name only when it is complete.
//
// The data is written to a temporary file beside the destination, and
// commit() renames it into place. A writer that fails, or is destroyed
// without commit(), leaves nothing behind, so a failed run never leaves a
// file that looks valid. A destination that exists and is not a regular
// file (/dev/stdout, a pipe, /dev/full) is written directly: the writer's
// own error checks then decide.
#pragma once
#include <filesystem>
#include <string>

namespace vyros {

class OutputFile {
 public:
  explicit OutputFile(std::filesystem::path destination);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::filesystem::path& destination() const { return destination_; }
  // Where to write: in the destination's folder, so the rename is atomic
  // (the destination itself when it is written directly).
  const std::filesystem::path& temp_path() const { return temp_; }

  // Moves the finished temporary file to the destination. False, with a
  // one-line reason in *error, when that fails; the temporary is removed.
  bool commit(std::string* error);

 private:
  std::filesystem::path destination_;
  std::filesystem::path temp_;
  bool direct_;
  bool committed_ = false;
};

}  // namespace vyros
