// A read-only file the host makes as the guest reads it, served at a path
// of the files service instead of a host file (a track converted on
// demand). Each open of the path gets an instance of its own, with its own
// position; the guest reads and seeks it as any file.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vyros {

class ServedFile {
 public:
  virtual ~ServedFile() = default;
  // The file's length, as a seek to its end gives it.
  virtual uint64_t size() const = 0;
  // Up to n bytes from offset into out: fewer only at the file's end, or
  // where what it is made from gives no more; a negative errno on failure.
  virtual int64_t read_at(uint64_t offset, uint8_t* out, uint32_t n) = 0;
};

// The files served, by absolute guest path ("/audio/song.daxo"); the opener
// makes the instance for one open, or null (the open then fails with -5).
using ServedFileOpener = std::function<std::unique_ptr<ServedFile>()>;
using ServedFiles = std::map<std::string, ServedFileOpener>;

}  // namespace vyros
