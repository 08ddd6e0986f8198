// Rasterising the window's draw requests into an RGB image, and PNG files.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace vyros {

struct DrawRequest {
  enum class Kind { Clear, FillRect, Text };
  Kind kind = Kind::Clear;
  int32_t x = 0, y = 0, w = 0, h = 0;  // w, h only for FillRect
  uint32_t color = 0;                  // 0x00RRGGBB
  std::string text;                    // only for Text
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
// capitals). Bytes of text are Latin-1 characters, each rendered once, when
// the rasteriser is made, and blended from then on. What lies outside the
// image costs next to nothing: rects are clipped first, and a line of text
// that cannot reach the image is skipped without looking at its glyphs.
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

 private:
  // A character's coverage bitmap and where it sits from the pen on the
  // baseline: left and up to its top-left pixel, then the advance.
  struct Glyph {
    bool loaded = false;  // false: the font has none, the character is skipped
    int left = 0, top = 0, advance = 0;
    int width = 0, rows = 0;
    std::vector<uint8_t> coverage;  // rows x width, 0 to 255
  };
  // How far the glyphs reach from the pen, over all of them.
  struct Reach {
    int above = 0, below = 0;  // rows above and below the baseline
    int right = 0;             // columns right of the pen
    int advance = 0;           // the largest advance, at least 0
  };
  void load_glyphs();
  void fill_rect(Image& image, const Area& clip, int32_t x, int32_t y, int32_t w, int32_t h,
                 uint32_t color);
  void draw_text(Image& image, const Area& clip, int32_t x, int32_t y, uint32_t color,
                 const std::string& text);
  // Whether a line of text of this many characters at (x, y) can reach
  // into the area at all.
  bool may_reach(const Area& area, int32_t x, int32_t y, size_t length) const;

  struct Font;
  std::unique_ptr<Font> font_;
  std::array<Glyph, 256> glyphs_;
  Reach reach_;
  int cap_height_ = 0;
};

// PNG files (8-bit RGB).
bool write_png(const Image& image, const std::string& path, std::string* error);
std::optional<Image> read_png(const std::string& path, std::string* error);

}  // namespace vyros
