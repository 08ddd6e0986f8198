// Rasterising the window's draw requests into an RGB image, and PNG files.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace vyros {

class Font;

struct DrawRequest {
  enum class Kind { Clear, FillRect, Text, Line, Outline, Char, Blit, Icon };
  Kind kind = Kind::Clear;
  int32_t x = 0, y = 0, w = 0, h = 0;          // w, h for FillRect, Outline and Blit
  uint32_t color = 0;                          // 0x00RRGGBB
  std::string text;                            // Text: its bytes, UTF-8 or else Latin-1
  int32_t x1 = 0, y1 = 0;                      // Line: from x, y to here, both ends drawn
  uint32_t code = 0;                           // Char: a Unicode code point
  std::shared_ptr<const Font> font = nullptr;  // Text, Char: null for the rasteriser's own
  // Blit: w x h pixels, 3 bytes each (RGB), rows top first.
  std::shared_ptr<const std::vector<uint8_t>> pixels = nullptr;
  std::array<uint8_t, 32> bitmap{};  // Icon: 16 rows of 16 bits, MSB left
  bool operator==(const DrawRequest&) const = default;
};

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // row-major, 3 bytes per pixel

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgb(size_t(w) * h * 3, 0) {}
  uint32_t pixel(int x, int y) const;  // 0x00RRGGBB
  void set_pixel(int x, int y, uint32_t color);
  bool operator==(const Image&) const = default;
};

// A rectangle of pixels inside an image.
struct Area {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool operator==(const Area&) const = default;
};

// Whether the request paints every pixel of a width x height image, so that
// nothing drawn before it shows: a clear, or a rect over the whole image.
bool covers(const DrawRequest& request, int width, int height);

constexpr const char* kDefaultFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kDefaultFontPixels = 12;

// Draws requests onto an image; text goes through FreeType with a real font,
// anti-aliased, with y at the top of the text line (the top of the
// capitals), in the request's font or the rasteriser's own. What lies
// outside the image costs next to nothing: rects, lines, icons and blits
// are clipped first, and a line of text that cannot reach the image is
// skipped without looking at its glyphs.
class Rasteriser {
 public:
  // Throws std::runtime_error when the font cannot be loaded.
  explicit Rasteriser(const std::string& font_path = kDefaultFontPath,
                      int pixel_size = kDefaultFontPixels);
  ~Rasteriser();
  Rasteriser(const Rasteriser&) = delete;
  Rasteriser& operator=(const Rasteriser&) = delete;

  // Draws one request, only inside clip (the whole image without one).
  void draw(Image& image, const DrawRequest& request, std::optional<Area> clip = std::nullopt);
  // Draws the requests in order, from the last one that covers the image
  // (those before it cannot show), inside clip. False when the deadline
  // came before the last one was drawn: the image is then partly drawn.
  bool draw_all(Image& image, const std::vector<DrawRequest>& requests,
                const Deadline& deadline = std::nullopt, std::optional<Area> clip = std::nullopt);
  // The pixels of a width x height image the request may paint (empty
  // when none).
  Area extent(const DrawRequest& request, int width, int height) const;
  // Where the picture of `after` may differ from that of `before`, each
  // drawn on a width x height image, after drawn over before's picture:
  // disjoint areas, empty when the pictures are the same. Drawing after
  // inside each of them turns before's picture into after's.
  std::vector<Area> damage(const std::vector<DrawRequest>& before,
                           const std::vector<DrawRequest>& after, int width, int height) const;
  int line_height() const;
  int cap_height() const;
  const std::shared_ptr<const Font>& font() const { return font_; }

 private:
  const Font& font_of(const DrawRequest& r) const { return r.font ? *r.font : *font_; }
  void draw_text(Image& image, const Area& clip, const DrawRequest& r, const std::u32string& codes);
  Area text_extent(const DrawRequest& r, const std::u32string& codes, const Area& image) const;

  std::shared_ptr<const Font> font_;
};

// The characters a Text or Char request draws.
std::u32string characters_of(const DrawRequest& request);

// PNG files (8-bit RGB).
bool write_png(const Image& image, const std::string& path, std::string* error);
// At the stream's position; false when it could not be written whole.
bool write_png(const Image& image, std::FILE* f);
std::optional<Image> read_png(const std::string& path, std::string* error);
std::optional<Image> read_png(const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace vyros
