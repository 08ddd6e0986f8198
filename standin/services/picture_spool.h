// The --png-at pictures of a run, encoded as PNG the moment the window
// hands them over and kept one after another in a single unnamed temporary
// file: host memory stays the same however many there are. Each goes to
// its own output only when the run is finished, so a run that ends before
// then leaves none of them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/raster.h"

namespace vyros {

class PictureSpool {
 public:
  // Keeps the picture shown at time_us; blank when no frame had been
  // presented by then. A time kept already keeps its first picture.
  void keep(uint64_t time_us, const Image& image, bool blank);
  // The picture at time_us could not be drawn, for the reason given.
  void fail(uint64_t time_us, const std::string& why);
  bool has(uint64_t time_us) const { return kept_.count(time_us) != 0; }
  // Writes what was kept for time_us (has() is true) to path, which
  // appears only when complete; messages go to log, each line starting
  // with program. False when there is no picture or it could not be written.
  bool save(uint64_t time_us, const std::string& path, const std::string& program,
            std::ostream& log) const;
  // The picture kept for time_us, read back; nullopt when there is none.
  std::optional<Image> picture(uint64_t time_us) const;

 private:
  struct Kept {
    long offset = 0, size = 0;  // in the temporary file
    bool blank = false;
    std::string failure;  // empty when it was kept
  };
  // The PNG file kept for time_us; nullopt when there is none.
  std::optional<std::vector<uint8_t>> png(uint64_t time_us) const;
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  std::map<uint64_t, Kept> kept_;
};

}  // namespace vyros
