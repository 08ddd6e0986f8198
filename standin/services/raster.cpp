#include "services/raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vyros {

uint32_t Image::pixel(int x, int y) const {
  const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

void Image::set_pixel(int x, int y, uint32_t color) {
  uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
  p[0] = uint8_t(color >> 16);
  p[1] = uint8_t(color >> 8);
  p[2] = uint8_t(color);
}

struct Rasteriser::Font {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int cap_height = -1;  // measured on first use
  ~Font() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

Rasteriser::Rasteriser(const std::string& font_path, int pixel_size) : font_(new Font) {
  if (FT_Init_FreeType(&font_->library) != 0)
    throw std::runtime_error("cannot initialise FreeType");
  if (FT_New_Face(font_->library, font_path.c_str(), 0, &font_->face) != 0)
    throw std::runtime_error("cannot load font " + font_path);
  if (FT_Set_Pixel_Sizes(font_->face, 0, pixel_size) != 0)
    throw std::runtime_error("font " + font_path + " has no size " + std::to_string(pixel_size));
}

Rasteriser::~Rasteriser() = default;

// The top of the text line is the top of the capitals, so that a line
// fits the small strips the player lays text into, descenders included.
int Rasteriser::cap_height() const {
  if (font_->cap_height < 0) {
    FT_Face face = font_->face;
    font_->cap_height = FT_Load_Char(face, 'H', FT_LOAD_RENDER) == 0
                            ? face->glyph->bitmap_top
                            : int(face->size->metrics.ascender >> 6);
  }
  return font_->cap_height;
}

int Rasteriser::line_height() const {
  return static_cast<int>(font_->face->size->metrics.height >> 6);
}

void Rasteriser::draw(Image& image, const DrawRequest& r) {
  switch (r.kind) {
    case DrawRequest::Kind::Clear:
      fill_rect(image, 0, 0, image.width, image.height, r.color);
      break;
    case DrawRequest::Kind::FillRect:
      fill_rect(image, r.x, r.y, r.w, r.h, r.color);
      break;
    case DrawRequest::Kind::Text:
      draw_text(image, r.x, r.y, r.color, r.text);
      break;
  }
}

void Rasteriser::fill_rect(Image& image, int32_t x, int32_t y, int32_t w, int32_t h,
                           uint32_t color) {
  if (w <= 0 || h <= 0) return;
  // 64-bit edges: x + w may overflow 32 bits for hostile values.
  int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  int64_t x1 = std::min<int64_t>(int64_t(x) + w, image.width);
  int64_t y1 = std::min<int64_t>(int64_t(y) + h, image.height);
  for (int64_t py = y0; py < y1; ++py)
    for (int64_t px = x0; px < x1; ++px) image.set_pixel(int(px), int(py), color);
}

namespace {

uint8_t blend(uint8_t under, uint8_t over, uint8_t alpha) {
  return uint8_t((over * alpha + under * (255 - alpha) + 127) / 255);
}

// (x, y) lies inside the image.
void blend_pixel(Image& image, int x, int y, uint32_t color, uint8_t alpha) {
  if (alpha == 0) return;
  uint8_t* p = &image.rgb[(size_t(y) * image.width + x) * 3];
  p[0] = blend(p[0], uint8_t(color >> 16), alpha);
  p[1] = blend(p[1], uint8_t(color >> 8), alpha);
  p[2] = blend(p[2], uint8_t(color), alpha);
}

}  // namespace

void Rasteriser::draw_text(Image& image, int32_t x, int32_t y, uint32_t color,
                           const std::string& text) {
  FT_Face face = font_->face;
  int64_t pen_x = x;
  int64_t baseline = int64_t(y) + cap_height();
  for (unsigned char ch : text) {
    // Bytes are taken as Latin-1 code points.
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    int64_t left = pen_x + g->bitmap_left, top = baseline - g->bitmap_top;
    for (unsigned row = 0; row < bm.rows; ++row)
      for (unsigned col = 0; col < bm.width; ++col) {
        int64_t px = left + col, py = top + row;
        if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
        blend_pixel(image, int(px), int(py), color, bm.buffer[row * bm.pitch + col]);
      }
    pen_x += g->advance.x >> 6;
    if (pen_x >= image.width) break;
  }
}

bool write_png(const Image& image, const std::string& path, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    std::fclose(f);
    if (error) *error = "cannot write PNG " + path;
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<uint8_t*>(&image.rgb[size_t(y) * image.width * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

std::optional<Image> read_png(const std::string& path, std::string* error) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    if (error) *error = img.message;
    return std::nullopt;
  }
  img.format = PNG_FORMAT_RGB;
  Image out(int(img.width), int(img.height));
  if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr)) {
    if (error) *error = img.message;
    png_image_free(&img);
    return std::nullopt;
  }
  return out;
}

}  // namespace vyros
