// Rasterising the window's draw requests into an RGB image, and PNG files.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vyros {

struct DrawRequest {
  enum class Kind { Clear, FillRect, Text };
  Kind kind = Kind::Clear;
  int32_t x = 0, y = 0, w = 0, h = 0;  // w, h only for FillRect
  uint32_t color = 0;                   // 0x00RRGGBB
  std::string text;                     // only for Text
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

constexpr const char* kDefaultFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kDefaultFontPixels = 12;

// Draws requests onto an image; text goes through FreeType with a real font,
// anti-aliased, with y at the top of the text line (the top of the
// capitals).
class Rasteriser {
 public:
  // Throws std::runtime_error when the font cannot be loaded.
  explicit Rasteriser(const std::string& font_path = kDefaultFontPath,
                      int pixel_size = kDefaultFontPixels);
  ~Rasteriser();
  Rasteriser(const Rasteriser&) = delete;
  Rasteriser& operator=(const Rasteriser&) = delete;

  void draw(Image& image, const DrawRequest& request);
  int line_height() const;
  int cap_height() const;

 private:
  void fill_rect(Image& image, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color);
  void draw_text(Image& image, int32_t x, int32_t y, uint32_t color, const std::string& text);

  struct Font;
  std::unique_ptr<Font> font_;
};

// PNG files (8-bit RGB).
bool write_png(const Image& image, const std::string& path, std::string* error);
std::optional<Image> read_png(const std::string& path, std::string* error);

}  // namespace vyros
