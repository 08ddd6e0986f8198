// The player's status line at the foot of its window reads "<path> | 12.3s
// / 225.0s | 100% | playing", with the key help from the middle of the
// window on. A track whose name would run into the help is given to the
// player under a name shortened in the middle with "…", measured with the
// rasteriser that draws the window (the terminal keeps the whole name).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "services/raster.h"

namespace vyros_play {

// How wide text is drawn: from the pen to its last painted column.
int drawn_width(vyros::Rasteriser& r, const std::string& text);

// name as it is when fits(name); otherwise the longest one of its first
// and last characters, around "…", that fits (whole UTF-8 characters; at
// least "…").
std::string shortened_to_fit(const std::string& name,
                             const std::function<bool(const std::string&)>& fits);

class NameFit {
 public:
  // font_path and window_width as the window's; a font that cannot be
  // loaded leaves every name as it is.
  NameFit(const std::string& font_path, int window_width);
  // The file name (stem and extension, "song.daxo") under which the
  // player's status line for a track of this length fits.
  std::string fitted(const std::string& file_name, uint64_t duration_ms);

 private:
  std::unique_ptr<vyros::Rasteriser> raster_;
  int width_;
};

}  // namespace vyros_play
