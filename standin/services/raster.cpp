#include "services/raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "bounded_read.h"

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

// Font files larger than this are refused.
constexpr uint64_t kMaxFontBytes = 64u << 20;

struct Rasteriser::Font {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<uint8_t> bytes;  // the face reads them while it lasts
  ~Font() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

Rasteriser::Rasteriser(const std::string& font_path, int pixel_size) : font_(new Font) {
  if (FT_Init_FreeType(&font_->library) != 0)
    throw std::runtime_error("cannot initialise FreeType");
  // Read here, as a bounded regular file: a FIFO or a device as the font
  // would keep FreeType waiting in its open without end.
  if (read_at_most(font_path, kMaxFontBytes, font_->bytes) != BoundedRead::Ok ||
      FT_New_Memory_Face(font_->library, font_->bytes.data(), FT_Long(font_->bytes.size()), 0,
                         &font_->face) != 0)
    throw std::runtime_error("cannot load font " + font_path);
  if (FT_Set_Pixel_Sizes(font_->face, 0, pixel_size) != 0)
    throw std::runtime_error("font " + font_path + " has no size " + std::to_string(pixel_size));
  load_glyphs();
}

Rasteriser::~Rasteriser() = default;

namespace {

// The coverage of a rendered glyph, one byte per pixel (a bitmap font's
// one-bit pixels become 0 or 255).
std::vector<uint8_t> coverage_of(const FT_Bitmap& bm) {
  std::vector<uint8_t> out(size_t(bm.width) * bm.rows);
  for (unsigned row = 0; row < bm.rows; ++row) {
    const uint8_t* line = bm.buffer + ptrdiff_t(row) * bm.pitch;
    for (unsigned col = 0; col < bm.width; ++col)
      out[size_t(row) * bm.width + col] = bm.pixel_mode == FT_PIXEL_MODE_MONO
                                              ? (line[col / 8] >> (7 - col % 8) & 1) * 255
                                              : line[col];
  }
  return out;
}

}  // namespace

// Every character a byte can name, rendered once.
void Rasteriser::load_glyphs() {
  FT_Face face = font_->face;
  for (int ch = 1; ch < 256; ++ch) {
    if (FT_Load_Char(face, FT_ULong(ch), FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    Glyph& g = glyphs_[ch];
    g.loaded = true;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.advance = int(slot->advance.x >> 6);
    bool readable = bm.pixel_mode == FT_PIXEL_MODE_GRAY || bm.pixel_mode == FT_PIXEL_MODE_MONO;
    if (readable && bm.width > 0 && bm.rows > 0) {
      g.width = int(bm.width);
      g.rows = int(bm.rows);
      g.coverage = coverage_of(bm);
    }
    reach_.above = std::max(reach_.above, g.top);
    reach_.below = std::max(reach_.below, g.rows - g.top);
    reach_.right = std::max(reach_.right, g.left + g.width);
    reach_.advance = std::max(reach_.advance, g.advance);
  }
  // The top of the text line is the top of the capitals, so that a line
  // fits the small strips the player lays text into, descenders included.
  cap_height_ = glyphs_['H'].loaded ? glyphs_['H'].top : int(face->size->metrics.ascender >> 6);
}

int Rasteriser::cap_height() const { return cap_height_; }

int Rasteriser::line_height() const {
  return static_cast<int>(font_->face->size->metrics.height >> 6);
}

namespace {

Area whole(const Image& image) { return Area{0, 0, image.width, image.height}; }

// The part of the rectangle from (x0, y0) to (x1, y1), exclusive, inside
// the area; 64-bit edges, as x + w may overflow 32 bits for hostile values.
Area clipped(int64_t x0, int64_t y0, int64_t x1, int64_t y1, const Area& to) {
  x0 = std::max<int64_t>(x0, to.x), y0 = std::max<int64_t>(y0, to.y);
  x1 = std::min<int64_t>(x1, int64_t(to.x) + to.w),
  y1 = std::min<int64_t>(y1, int64_t(to.y) + to.h);
  if (x0 >= x1 || y0 >= y1) return Area{};
  return Area{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

bool overlap(const Area& a, const Area& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

Area bounding(const Area& a, const Area& b) {
  int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return Area{x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

// Adds an area to disjoint ones, merging whatever it overlaps into one.
void add_disjoint(std::vector<Area>& areas, Area a) {
  if (a.empty()) return;
  for (size_t i = 0; i < areas.size();) {
    if (overlap(areas[i], a)) {
      a = bounding(a, areas[i]);
      areas.erase(areas.begin() + long(i));
      i = 0;  // the larger area may overlap one passed before
    } else {
      ++i;
    }
  }
  areas.push_back(a);
}

uint8_t blend(uint8_t under, uint8_t over, uint8_t alpha) {
  return uint8_t((over * alpha + under * (255 - alpha) + 127) / 255);
}

}  // namespace

bool covers(const DrawRequest& r, int width, int height) {
  if (r.kind == DrawRequest::Kind::Clear) return true;
  return r.kind == DrawRequest::Kind::FillRect && r.w > 0 && r.h > 0 && r.x <= 0 && r.y <= 0 &&
         int64_t(r.x) + r.w >= width && int64_t(r.y) + r.h >= height;
}

namespace {

// Where drawing starts: the last request that covers the image, or the first.
size_t first_shown(const std::vector<DrawRequest>& requests, int width, int height) {
  for (size_t i = requests.size(); i > 0; --i)
    if (covers(requests[i - 1], width, height)) return i - 1;
  return 0;
}

// A line's glyphs where they are placed: fn(glyph, pen_x) for each loaded
// one, until the pen passes the image's right edge. Drawing and the
// repaint areas both walk the line this way, so they always agree.
template <typename Glyphs, typename Fn>
void place_glyphs(const Glyphs& glyphs, int64_t x, const std::string& text, int width, Fn fn) {
  int64_t pen_x = x;
  for (unsigned char ch : text) {
    const auto& g = glyphs[ch];
    if (!g.loaded) continue;
    fn(g, pen_x);
    pen_x += g.advance;
    if (pen_x >= width) break;
  }
}

}  // namespace

void Rasteriser::draw(Image& image, const DrawRequest& r, std::optional<Area> clip) {
  Area to = clip ? clipped(clip->x, clip->y, int64_t(clip->x) + clip->w, int64_t(clip->y) + clip->h,
                           whole(image))
                 : whole(image);
  switch (r.kind) {
    case DrawRequest::Kind::Clear:
      fill_rect(image, to, 0, 0, image.width, image.height, r.color);
      break;
    case DrawRequest::Kind::FillRect: fill_rect(image, to, r.x, r.y, r.w, r.h, r.color); break;
    case DrawRequest::Kind::Text: draw_text(image, to, r.x, r.y, r.color, r.text); break;
  }
}

bool Rasteriser::draw_all(Image& image, const std::vector<DrawRequest>& requests,
                          const Deadline& deadline, std::optional<Area> clip) {
  for (size_t i = first_shown(requests, image.width, image.height); i < requests.size(); ++i) {
    if (passed(deadline)) return false;
    draw(image, requests[i], clip);
  }
  return true;
}

void Rasteriser::fill_rect(Image& image, const Area& clip, int32_t x, int32_t y, int32_t w,
                           int32_t h, uint32_t color) {
  if (w <= 0 || h <= 0) return;
  Area a = clipped(x, y, int64_t(x) + w, int64_t(y) + h, clip);
  if (a.empty()) return;
  // The first row pixel by pixel, the others copied from it.
  const uint8_t pixel[3] = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)};
  size_t row_bytes = size_t(a.w) * 3, stride = size_t(image.width) * 3;
  uint8_t* first = &image.rgb[size_t(a.y) * stride + size_t(a.x) * 3];
  for (size_t i = 0; i < row_bytes; i += 3) std::memcpy(first + i, pixel, 3);
  for (int row = 1; row < a.h; ++row) std::memcpy(first + size_t(row) * stride, first, row_bytes);
}

bool Rasteriser::may_reach(const Area& area, int32_t x, int32_t y, size_t length) const {
  int64_t baseline = int64_t(y) + cap_height_;
  return length > 0 && baseline - reach_.above < int64_t(area.y) + area.h &&
         baseline + reach_.below > area.y &&
         x + int64_t(length - 1) * reach_.advance + reach_.right > area.x;
}

// The glyphs are placed as they are drawn; a line that cannot reach the
// area is left at once, without looking at a single glyph.
void Rasteriser::draw_text(Image& image, const Area& clip, int32_t x, int32_t y, uint32_t color,
                           const std::string& text) {
  if (clip.empty() || !may_reach(clip, x, y, text.size())) return;
  const uint8_t over[3] = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)};
  int64_t baseline = int64_t(y) + cap_height_;
  place_glyphs(glyphs_, x, text, image.width, [&](const Glyph& g, int64_t pen_x) {
    int64_t left = pen_x + g.left, top = baseline - g.top;
    Area part = clipped(left, top, left + g.width, top + g.rows, clip);
    for (int row = part.y; row < part.y + part.h; ++row) {
      const uint8_t* alpha = &g.coverage[size_t(row - top) * g.width + size_t(part.x - left)];
      uint8_t* p = &image.rgb[(size_t(row) * image.width + size_t(part.x)) * 3];
      for (int col = 0; col < part.w; ++col, p += 3) {
        if (alpha[col] == 0) continue;
        for (int c = 0; c < 3; ++c) p[c] = blend(p[c], over[c], alpha[col]);
      }
    }
  });
}

Area Rasteriser::extent(const DrawRequest& r, int width, int height) const {
  Area image{0, 0, width, height};
  switch (r.kind) {
    case DrawRequest::Kind::Clear: return image;
    case DrawRequest::Kind::FillRect:
      if (r.w <= 0 || r.h <= 0) return Area{};
      return clipped(r.x, r.y, int64_t(r.x) + r.w, int64_t(r.y) + r.h, image);
    case DrawRequest::Kind::Text: break;
  }
  if (!may_reach(image, r.x, r.y, r.text.size())) return Area{};
  // The glyphs' columns as draw_text places them, the line's full height.
  int64_t baseline = int64_t(r.y) + cap_height_;
  int64_t left = INT64_MAX, right = INT64_MIN;
  place_glyphs(glyphs_, r.x, r.text, width, [&](const Glyph& g, int64_t pen_x) {
    if (g.width == 0) return;
    left = std::min(left, pen_x + g.left);
    right = std::max(right, pen_x + g.left + g.width);
  });
  if (left >= right) return Area{};
  return clipped(left, baseline - reach_.above, right, baseline + reach_.below, image);
}

std::vector<Area> Rasteriser::damage(const std::vector<DrawRequest>& before,
                                     const std::vector<DrawRequest>& after, int width,
                                     int height) const {
  std::vector<Area> areas;
  size_t a = first_shown(after, width, height), b = first_shown(before, width, height);
  bool afresh = !after.empty() && covers(after[a], width, height);
  if (!afresh) {
    // Drawn over what is there: everything it draws changes the picture.
    for (const DrawRequest& r : after) add_disjoint(areas, extent(r, width, height));
    return areas;
  }
  bool before_afresh = !before.empty() && covers(before[b], width, height);
  if (!before_afresh || after.size() - a != before.size() - b) return {Area{0, 0, width, height}};
  // Request by request: only where a changed one paints, before or now.
  for (size_t i = 0; a + i < after.size(); ++i) {
    if (after[a + i] == before[b + i]) continue;
    add_disjoint(areas, extent(before[b + i], width, height));
    add_disjoint(areas, extent(after[a + i], width, height));
  }
  return areas;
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
