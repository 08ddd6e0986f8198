#include "services/raster.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <vyros/abi.h>

#include "services/font.h"
#include "services/text_decoding.h"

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

Rasteriser::Rasteriser(const std::string& font_path, int pixel_size)
    : font_(std::make_shared<const Font>(font_path, pixel_size)) {}

// Defined here, where Font is complete, as unique_ptr needs that to delete it.
Rasteriser::~Rasteriser() = default;

int Rasteriser::cap_height() const { return font_->cap_height(); }

int Rasteriser::line_height() const { return font_->line_height(); }

std::u32string characters_of(const DrawRequest& r) {
  if (r.kind == DrawRequest::Kind::Char) return std::u32string(1, char32_t(r.code));
  return decode_text(r.text);
}

namespace {

Area whole(const Image& image) { return Area{0, 0, image.width, image.height}; }

// The part of the rectangle from (x0, y0) to (x1, y1), exclusive, inside
// the area; 64-bit edges, as x + w may overflow 32 bits for hostile values.
Area clipped(int64_t x0, int64_t y0, int64_t x1, int64_t y1, const Area& to) {
  // The area's far edges are added in 64 bits as well. Once clipped, the result lies inside the
  // area, so the casts back to int lose nothing.
  x0 = std::max<int64_t>(x0, to.x), y0 = std::max<int64_t>(y0, to.y);
  x1 = std::min<int64_t>(x1, int64_t(to.x) + to.w),
  y1 = std::min<int64_t>(y1, int64_t(to.y) + to.h);
  if (x0 >= x1 || y0 >= y1) return Area{};
  return Area{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

// The far edges are exclusive, so areas that only touch do not overlap: x 0 with width 5 and x 5
// stay separate.
bool overlap(const Area& a, const Area& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

Area bounding(const Area& a, const Area& b) {
  int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return Area{x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

// Adds an area to disjoint ones, merging whatever it overlaps into one.
void add_disjoint(std::vector<Area>& areas, Area a) {
  // An empty area is dropped, so that requests wholly outside the image leave no entry in the
  // list.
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

// Adding 127 rounds to the nearest: 100 over 200 at alpha 64 is 44727 / 255 = 175, where plain
// division would give 174. Alpha 0 and 255 give exactly under and over.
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
  // Counts down from one past the index, since an unsigned i could not go below 0 to end the loop.
  // An empty list gives 0, which callers must not index.
  for (size_t i = requests.size(); i > 0; --i)
    if (covers(requests[i - 1], width, height)) return i - 1;
  return 0;
}

// A line's glyphs where they are placed: fn(glyph, pen_x) for each loaded
// one, until the pen passes the image's right edge. Drawing and the
// repaint areas both walk the line this way, so they always agree.
template <typename Fn>
void place_glyphs(const Font& font, int64_t x, const std::u32string& codes, int width, Fn fn) {
  int64_t pen_x = x;
  for (char32_t code : codes) {
    const Font::Glyph& g = font.glyph(uint32_t(code));
    if (!g.loaded) continue;
    fn(g, pen_x);
    pen_x += g.advance;
    if (pen_x >= width) break;
  }
}

bool latin1_only(const std::u32string& codes) {
  return std::all_of(codes.begin(), codes.end(), [](char32_t c) { return c < 256; });
}

// How far a line's glyphs may reach: those of Latin-1 are all known.
const Font::Reach& reach_of(const Font& font, const std::u32string& codes) {
  return font.reach(latin1_only(codes));
}

// Whether a line of text of these characters at (x, y) can reach into the
// area at all.
bool may_reach(const Font& font, const Area& area, int32_t x, int32_t y,
               const std::u32string& codes) {
  const Font::Reach& reach = reach_of(font, codes);
  size_t length = codes.size();
  int64_t baseline = int64_t(y) + font.cap_height();
  return length > 0 && baseline - reach.above < int64_t(area.y) + area.h &&
         baseline + reach.below > area.y &&
         x + int64_t(length - 1) * reach.advance + reach.right > area.x;
}

void fill(Image& image, const Area& a, uint32_t color) {
  if (a.empty()) return;
  // The first row pixel by pixel, the others copied from it.
  const uint8_t pixel[3] = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)};
  size_t row_bytes = size_t(a.w) * 3, stride = size_t(image.width) * 3;
  uint8_t* first = &image.rgb[size_t(a.y) * stride + size_t(a.x) * 3];
  for (size_t i = 0; i < row_bytes; i += 3) std::memcpy(first + i, pixel, 3);
  for (int row = 1; row < a.h; ++row) std::memcpy(first + size_t(row) * stride, first, row_bytes);
}

// The rect's area, empty when it has no width or height; 64-bit edges.
Area rect_area(int64_t x, int64_t y, int64_t w, int64_t h, const Area& to) {
  if (w <= 0 || h <= 0) return Area{};
  return clipped(x, y, x + w, y + h, to);
}

void outline(Image& image, const Area& clip, const DrawRequest& r) {
  if (r.w <= 0 || r.h <= 0) return;
  int64_t right = int64_t(r.x) + r.w - 1, bottom = int64_t(r.y) + r.h - 1;
  fill(image, rect_area(r.x, r.y, r.w, 1, clip), r.color);
  fill(image, rect_area(r.x, bottom, r.w, 1, clip), r.color);
  fill(image, rect_area(r.x, r.y, 1, r.h, clip), r.color);
  fill(image, rect_area(right, r.y, 1, r.h, clip), r.color);
}

int64_t floor_div(__int128 n, __int128 d) {  // d > 0
  __int128 q = n / d;
  if (n % d != 0 && n < 0) --q;
  return int64_t(q);
}

// The smallest t in [lo, hi) for which pred holds, pred being false and
// then true over the range; hi when it never holds.
template <typename Pred> int64_t first_true(int64_t lo, int64_t hi, Pred pred) {
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (pred(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// A one-pixel line, both ends drawn: along its longer axis u one pixel per
// step, the other coordinate v rounded to the nearest (halves up). Only
// the steps whose pixel lies in the clip are taken: as v moves one way
// only, they are found by halving, whatever the line's length.
void line(Image& image, const Area& clip, const DrawRequest& r) {
  if (clip.empty()) return;
  bool steep = std::llabs(int64_t(r.y1) - r.y) > std::llabs(int64_t(r.x1) - r.x);
  int64_t u0 = steep ? r.y : r.x, v0 = steep ? r.x : r.y;
  int64_t u1 = steep ? r.y1 : r.x1, v1 = steep ? r.x1 : r.y1;
  if (u1 < u0) std::swap(u0, u1), std::swap(v0, v1);
  const int64_t du = u1 - u0, dv = v1 - v0;
  auto v_at = [&](int64_t t) {
    return du == 0 ? v0 : v0 + floor_div(__int128(2) * dv * t + du, __int128(2) * du);
  };
  int64_t u_lo = steep ? clip.y : clip.x, u_hi = u_lo + (steep ? clip.h : clip.w);
  int64_t v_lo = steep ? clip.x : clip.y, v_hi = v_lo + (steep ? clip.w : clip.h);
  int64_t t_lo = std::max<int64_t>(0, u_lo - u0), t_end = std::min(du, u_hi - 1 - u0) + 1;
  if (dv > 0) {
    t_lo = first_true(t_lo, t_end, [&](int64_t t) { return v_at(t) >= v_lo; });
    t_end = first_true(t_lo, t_end, [&](int64_t t) { return v_at(t) >= v_hi; });
  } else if (dv < 0) {
    t_lo = first_true(t_lo, t_end, [&](int64_t t) { return v_at(t) < v_hi; });
    t_end = first_true(t_lo, t_end, [&](int64_t t) { return v_at(t) < v_lo; });
  } else if (v0 < v_lo || v0 >= v_hi) {
    return;
  }
  for (int64_t t = t_lo; t < t_end; ++t) {
    int64_t u = u0 + t, v = v_at(t);
    image.set_pixel(int(steep ? v : u), int(steep ? u : v), r.color);
  }
}

Area icon_area(const DrawRequest& r, const Area& to) {
  return rect_area(r.x, r.y, abi::kIconSide, abi::kIconSide, to);
}

void icon(Image& image, const Area& clip, const DrawRequest& r) {
  Area a = icon_area(r, clip);
  for (int row = a.y; row < a.y + a.h; ++row) {
    size_t at = size_t(row - r.y) * 2;
    unsigned bits = unsigned(r.bitmap[at]) << 8 | r.bitmap[at + 1];
    for (int col = a.x; col < a.x + a.w; ++col)
      if (bits >> (15 - (col - r.x)) & 1) image.set_pixel(col, row, r.color);
  }
}

void blit(Image& image, const Area& clip, const DrawRequest& r) {
  if (!r.pixels) return;
  Area a = rect_area(r.x, r.y, r.w, r.h, clip);
  for (int row = a.y; row < a.y + a.h; ++row)
    std::memcpy(&image.rgb[(size_t(row) * image.width + size_t(a.x)) * 3],
                &(*r.pixels)[(size_t(row - r.y) * size_t(r.w) + size_t(a.x - r.x)) * 3],
                size_t(a.w) * 3);
}

}  // namespace

void Rasteriser::draw(Image& image, const DrawRequest& r, std::optional<Area> clip) {
  Area to = clip ? clipped(clip->x, clip->y, int64_t(clip->x) + clip->w, int64_t(clip->y) + clip->h,
                           whole(image))
                 : whole(image);
  switch (r.kind) {
    case DrawRequest::Kind::Clear: fill(image, to, r.color); break;
    case DrawRequest::Kind::FillRect:
      fill(image, rect_area(r.x, r.y, r.w, r.h, to), r.color);
      break;
    case DrawRequest::Kind::Text:
    case DrawRequest::Kind::Char: draw_text(image, to, r, characters_of(r)); break;
    case DrawRequest::Kind::Line: line(image, to, r); break;
    case DrawRequest::Kind::Outline: outline(image, to, r); break;
    case DrawRequest::Kind::Blit: blit(image, to, r); break;
    case DrawRequest::Kind::Icon: icon(image, to, r); break;
  }
}

bool Rasteriser::draw_all(Image& image, const std::vector<DrawRequest>& requests,
                          const Deadline& deadline, std::optional<Area> clip) {
  // The deadline is looked at between requests, not within one, so a request that has begun is
  // drawn whole.
  for (size_t i = first_shown(requests, image.width, image.height); i < requests.size(); ++i) {
    if (passed(deadline)) return false;
    draw(image, requests[i], clip);
  }
  return true;
}

// The glyphs are placed as they are drawn; a line that cannot reach the
// area is left at once, without looking at a single glyph.
void Rasteriser::draw_text(Image& image, const Area& clip, const DrawRequest& r,
                           const std::u32string& codes) {
  const Font& font = font_of(r);
  if (clip.empty() || !may_reach(font, clip, r.x, r.y, codes)) return;
  const uint8_t over[3] = {uint8_t(r.color >> 16), uint8_t(r.color >> 8), uint8_t(r.color)};
  int64_t baseline = int64_t(r.y) + font.cap_height();
  place_glyphs(font, r.x, codes, image.width, [&](const Font::Glyph& g, int64_t pen_x) {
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

Area Rasteriser::text_extent(const DrawRequest& r, const std::u32string& codes,
                             const Area& image) const {
  const Font& font = font_of(r);
  if (!may_reach(font, image, r.x, r.y, codes)) return Area{};
  // The glyphs' columns as draw_text places them, the line's full height.
  int64_t baseline = int64_t(r.y) + font.cap_height();
  int64_t left = INT64_MAX, right = INT64_MIN;
  place_glyphs(font, r.x, codes, image.w, [&](const Font::Glyph& g, int64_t pen_x) {
    if (g.width == 0) return;
    left = std::min(left, pen_x + g.left);
    right = std::max(right, pen_x + g.left + g.width);
  });
  if (left >= right) return Area{};
  const Font::Reach& reach = reach_of(font, codes);
  return clipped(left, baseline - reach.above, right, baseline + reach.below, image);
}

Area Rasteriser::extent(const DrawRequest& r, int width, int height) const {
  Area image{0, 0, width, height};
  switch (r.kind) {
    case DrawRequest::Kind::Clear: return image;
    case DrawRequest::Kind::FillRect:
    case DrawRequest::Kind::Outline:
    case DrawRequest::Kind::Blit: return rect_area(r.x, r.y, r.w, r.h, image);
    case DrawRequest::Kind::Line:
      return clipped(std::min(r.x, r.x1), std::min(r.y, r.y1), int64_t(std::max(r.x, r.x1)) + 1,
                     int64_t(std::max(r.y, r.y1)) + 1, image);
    case DrawRequest::Kind::Icon: return icon_area(r, image);
    case DrawRequest::Kind::Text:
    case DrawRequest::Kind::Char: break;
  }
  return text_extent(r, characters_of(r), image);
}

std::vector<Area> Rasteriser::damage(const std::vector<DrawRequest>& before,
                                     const std::vector<DrawRequest>& after, int width,
                                     int height) const {
  std::vector<Area> areas;
  // Requests before the last covering one cannot show, so both lists are compared from there on.
  size_t a = first_shown(after, width, height), b = first_shown(before, width, height);
  bool afresh = !after.empty() && covers(after[a], width, height);
  if (!afresh) {
    // Drawn over what is there: everything it draws changes the picture.
    for (const DrawRequest& r : after) add_disjoint(areas, extent(r, width, height));
    return areas;
  }
  bool before_afresh = !before.empty() && covers(before[b], width, height);
  // Requests are paired by position, which works only if both pictures start from a covering
  // request and have as many after it. Otherwise the whole image is given.
  if (!before_afresh || after.size() - a != before.size() - b) return {Area{0, 0, width, height}};
  // Request by request: only where a changed one paints, before or now.
  for (size_t i = 0; a + i < after.size(); ++i) {
    // For clear, rect A, text against clear, rect B, text, only the extents of A and B are added.
    // Both are needed: the old place must be uncovered and the new one painted.
    if (after[a + i] == before[b + i]) continue;
    add_disjoint(areas, extent(before[b + i], width, height));
    add_disjoint(areas, extent(after[a + i], width, height));
  }
  return areas;
}

bool write_png(const Image& image, std::FILE* f) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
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
  return std::fflush(f) == 0 && !std::ferror(f);
}

bool write_png(const Image& image, const std::string& path, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  bool written = write_png(image, f);
  if (std::fclose(f) == 0 && written) return true;
  if (error) *error = "cannot write PNG " + path;
  return false;
}

namespace {

// The rest of a read that png_image_begin_read_* began.
std::optional<Image> finish_png_read(png_image& img, std::string* error) {
  img.format = PNG_FORMAT_RGB;
  Image out(int(img.width), int(img.height));
  if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr)) {
    if (error) *error = img.message;
    png_image_free(&img);
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<Image> read_png(const std::string& path, std::string* error) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    if (error) *error = img.message;
    return std::nullopt;
  }
  return finish_png_read(img, error);
}

std::optional<Image> read_png(const std::vector<uint8_t>& bytes, std::string* error) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    if (error) *error = img.message;
    return std::nullopt;
  }
  return finish_png_read(img, error);
}

}  // namespace vyros
