#include "name_fit.h"

#include <filesystem>

namespace vyros_play {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // …
constexpr int kStatusX = 6;                        // where the player draws its status line
constexpr int kGap = 8;                            // left free before the key help

bool utf8_continuation(char c) { return (uint8_t(c) & 0xC0) == 0x80; }

// The first n bytes of s, less a character they would cut.
std::string head(const std::string& s, size_t n) {
  while (n > 0 && n < s.size() && utf8_continuation(s[n])) --n;
  return s.substr(0, n);
}

// The last n bytes of s, less a character they would cut.
std::string tail(const std::string& s, size_t n) {
  size_t from = s.size() - n;
  while (from < s.size() && utf8_continuation(s[from])) ++from;
  return s.substr(from);
}

// The player's tenths of a second: "225.0".
std::string seconds_text(uint64_t ms) {
  return std::to_string(ms / 1000) + "." + std::to_string(ms / 100 % 10);
}

}  // namespace

int drawn_width(vyros::Rasteriser& r, const std::string& text) {
  int w = int(text.size()) * 2 * (r.line_height() + 1) + 16;
  vyros::Image image(w, r.line_height() + 4);
  vyros::DrawRequest t;
  t.kind = vyros::DrawRequest::Kind::Text;
  t.color = 0xFFFFFF;
  t.text = text;
  r.draw(image, t);
  for (int x = image.width - 1; x >= 0; --x)
    for (int y = 0; y < image.height; ++y)
      if (image.pixel(x, y) != 0) return x + 1;
  return 0;
}

std::string shortened_to_fit(const std::string& name,
                             const std::function<bool(const std::string&)>& fits) {
  if (fits(name)) return name;
  // The most bytes kept that fit: fewer kept never makes the line longer.
  size_t low = 0, high = name.size();
  auto cut = [&](size_t keep) {
    return head(name, (keep + 1) / 2) + kEllipsis + tail(name, keep / 2);
  };
  while (low < high) {
    size_t mid = (low + high + 1) / 2;
    if (fits(cut(mid)))
      low = mid;
    else
      high = mid - 1;
  }
  return cut(low);
}

NameFit::NameFit(const std::string& font_path, int window_width) : width_(window_width) {
  try {
    raster_ = std::make_unique<vyros::Rasteriser>(font_path);
  } catch (const std::exception&) {
    raster_.reset();
  }
}

std::string NameFit::fitted(const std::string& file_name, uint64_t duration_ms) {
  if (!raster_) return file_name;
  std::filesystem::path p(file_name);
  std::string stem = p.stem().string(), ext = p.extension().string();
  std::string d = seconds_text(duration_ms);
  // The widest the rest of the line gets: the full length, the loudest
  // volume, "playing".
  std::string rest = " | " + d + "s / " + d + "s | 400% | playing";
  int room = width_ / 2 - kStatusX - kGap;
  auto fits = [&](const std::string& s) {
    return drawn_width(*raster_, "/audio/" + s + ext + rest) <= room;
  };
  return shortened_to_fit(stem, fits) + ext;
}

}  // namespace vyros_play
