// A font of the window system: a FreeType face at one pixel size, from a
// host file or from bytes a guest's font file held. Each character is
// rendered once: Latin-1 when the font is made, any other the first time
// it is asked for (a bounded number of them is kept).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vyros {

class Font {
 public:
  // A character's coverage bitmap and where it sits from the pen on the
  // baseline: left and up to its top-left pixel, then the advance.
  struct Glyph {
    bool loaded = false;  // false: FreeType could not render it; it is skipped
    int left = 0, top = 0, advance = 0;
    int width = 0, rows = 0;
    std::vector<uint8_t> coverage;  // rows x width, 0 to 255
  };
  // How far any glyph reaches from the pen.
  struct Reach {
    int above = 0, below = 0;  // rows above and below the baseline
    int right = 0;             // columns right of the pen
    int advance = 0;           // the largest advance, at least 0
  };
  // In whole pixels: from the baseline up to the font's top and down to its
  // bottom (both positive), from one line's baseline to the next, and the
  // mean advance of the printable ASCII characters.
  struct Metrics {
    int32_t ascent = 0, descent = 0, line_height = 0, average_advance = 0;
  };

  // Throw std::runtime_error with one line when the font cannot be had.
  Font(const std::string& path, int pixel_size);
  Font(std::vector<uint8_t> bytes, int pixel_size);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The glyph of a Unicode code point. The reference holds until the next
  // call (a character past the kept ones is rendered into one scratch slot).
  const Glyph& glyph(uint32_t code) const;
  // How far the glyphs of Latin-1 reach, or those of every character: for a
  // scalable font its bounding box, and any glyph rendered so far.
  const Reach& reach(bool latin1_only) const { return latin1_only ? latin1_reach_ : reach_; }
  // The top of a text line lies this far above its baseline: the top of
  // the capitals.
  int cap_height() const { return cap_height_; }
  int line_height() const;
  Metrics metrics() const;
  // The size of the font file it holds (0 for one read from a host path).
  size_t file_bytes() const { return from_host_path_ ? 0 : bytes_.size(); }

  // Characters beyond Latin-1 kept rendered, and the bytes of their
  // bitmaps; past either, each is rendered again whenever it is drawn.
  static constexpr size_t kMaxKeptGlyphs = 4096;
  static constexpr size_t kMaxKeptGlyphBytes = 8u << 20;

 private:
  struct Face;
  void set_up(int pixel_size, const std::string& name);
  void render(uint32_t code, Glyph& g) const;

  std::vector<uint8_t> bytes_;  // the face reads them for as long as it lives
  bool from_host_path_ = false;
  std::unique_ptr<Face> face_;
  std::array<Glyph, 256> latin1_;
  mutable std::unordered_map<uint32_t, Glyph> others_;
  mutable Glyph scratch_;
  mutable size_t kept_bytes_ = 0;
  Reach latin1_reach_;
  mutable Reach reach_;
  int cap_height_ = 0;
};

}  // namespace vyros
