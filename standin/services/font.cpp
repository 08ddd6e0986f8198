#include "services/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <stdexcept>

#include "bounded_read.h"

namespace vyros {

struct Font::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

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

// 26.6 fixed point to whole pixels, rounded outwards.
int ceil_pixels(FT_Pos v) { return int((v + 63) >> 6); }

void grow(Font::Reach& reach, const Font::Glyph& g) {
  reach.above = std::max(reach.above, g.top);
  reach.below = std::max(reach.below, g.rows - g.top);
  reach.right = std::max(reach.right, g.left + g.width);
  reach.advance = std::max(reach.advance, g.advance);
}

// Font files larger than this are refused.
constexpr uint64_t kMaxFontBytes = 64u << 20;

}  // namespace

Font::Font(const std::string& path, int pixel_size) : from_host_path_(true), face_(new Face) {
  if (FT_Init_FreeType(&face_->library) != 0)
    throw std::runtime_error("cannot initialise FreeType");
  // Read here, as a bounded regular file: a FIFO or a device as the font
  // would keep FreeType waiting in its open without end.
  if (read_at_most(path, kMaxFontBytes, bytes_) != BoundedRead::Ok ||
      FT_New_Memory_Face(face_->library, bytes_.data(), FT_Long(bytes_.size()), 0, &face_->face) !=
          0)
    throw std::runtime_error("cannot load font " + path);
  set_up(pixel_size, "font " + path);
}

Font::Font(std::vector<uint8_t> bytes, int pixel_size) : bytes_(std::move(bytes)), face_(new Face) {
  if (FT_Init_FreeType(&face_->library) != 0)
    throw std::runtime_error("cannot initialise FreeType");
  if (FT_New_Memory_Face(face_->library, bytes_.data(), FT_Long(bytes_.size()), 0, &face_->face) !=
      0)
    throw std::runtime_error("not a font FreeType reads");
  set_up(pixel_size, "the font");
}

Font::~Font() = default;

void Font::set_up(int pixel_size, const std::string& name) {
  FT_Face face = face_->face;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixel_size)) != 0)
    throw std::runtime_error(name + " has no size " + std::to_string(pixel_size));
  // A scalable font's bounding box holds every glyph it has, so that lines
  // of characters not rendered yet can be judged all the same.
  if (FT_IS_SCALABLE(face)) {
    const FT_Size_Metrics& m = face->size->metrics;
    reach_.above = ceil_pixels(FT_MulFix(face->bbox.yMax, m.y_scale)) + 1;
    reach_.below = ceil_pixels(-FT_MulFix(face->bbox.yMin, m.y_scale)) + 1;
    reach_.right = ceil_pixels(FT_MulFix(face->bbox.xMax, m.x_scale)) + 1;
    reach_.advance = ceil_pixels(m.max_advance);
  }
  for (uint32_t ch = 1; ch < 256; ++ch) {
    render(ch, latin1_[ch]);
    grow(latin1_reach_, latin1_[ch]);
    grow(reach_, latin1_[ch]);
  }
  // The top of the text line is the top of the capitals, so that a line
  // fits the small strips the player lays text into, descenders included.
  cap_height_ = latin1_['H'].loaded ? latin1_['H'].top : int(face->size->metrics.ascender >> 6);
}

void Font::render(uint32_t code, Glyph& g) const {
  g = Glyph{};
  FT_Face face = face_->face;
  // A character the font has no glyph for is drawn as its "missing" box.
  if (FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER) != 0) return;
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  g.loaded = true;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.advance = std::max(int(slot->advance.x >> 6), 0);
  bool readable = bm.pixel_mode == FT_PIXEL_MODE_GRAY || bm.pixel_mode == FT_PIXEL_MODE_MONO;
  if (readable && bm.width > 0 && bm.rows > 0) {
    g.width = int(bm.width);
    g.rows = int(bm.rows);
    g.coverage = coverage_of(bm);
  }
}

const Font::Glyph& Font::glyph(uint32_t code) const {
  if (code < 256) return latin1_[code];
  if (auto it = others_.find(code); it != others_.end()) return it->second;
  render(code, scratch_);
  grow(reach_, scratch_);
  size_t bytes = scratch_.coverage.size();
  if (others_.size() >= kMaxKeptGlyphs || kept_bytes_ + bytes > kMaxKeptGlyphBytes) return scratch_;
  kept_bytes_ += bytes;
  return others_[code] = std::move(scratch_);
}

int Font::line_height() const { return int(face_->face->size->metrics.height >> 6); }

Font::Metrics Font::metrics() const {
  const FT_Size_Metrics& m = face_->face->size->metrics;
  Metrics out;
  out.ascent = ceil_pixels(m.ascender);
  out.descent = ceil_pixels(-m.descender);
  out.line_height = line_height();
  int sum = 0, count = 0;
  for (uint32_t ch = 0x20; ch < 0x7F; ++ch)
    if (latin1_[ch].loaded) sum += latin1_[ch].advance, ++count;
  out.average_advance = count ? (sum + count / 2) / count : 0;
  return out;
}

}  // namespace vyros
