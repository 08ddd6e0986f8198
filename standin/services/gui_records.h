// The window system's records as host structs, pinned to the layouts of
// <vyros/abi.h>, and their copy in and out of guest memory. A record is
// read or written whole, so that one that does not lie wholly in mapped
// memory throws GuestFault (-14) before any of it is used.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include <vyros/abi.h>

#include "core/guest_memory.h"

namespace vyros {

// The guest is little-endian i386; so is every host these copies serve.
static_assert(std::endian::native == std::endian::little, "records are copied byte for byte");

struct gui_rect {
  int32_t x, y, w, h;
  uint32_t color;
};
VYROS_ABI_CHECK_FIELD(gui_rect, x);
VYROS_ABI_CHECK_FIELD(gui_rect, y);
VYROS_ABI_CHECK_FIELD(gui_rect, w);
VYROS_ABI_CHECK_FIELD(gui_rect, h);
VYROS_ABI_CHECK_FIELD(gui_rect, color);
VYROS_ABI_CHECK_SIZE(gui_rect);

struct gui_text {
  int32_t x, y;
  uint32_t color;
  uint32_t text;  // guest address of the zero-terminated text
};
VYROS_ABI_CHECK_FIELD(gui_text, x);
VYROS_ABI_CHECK_FIELD(gui_text, y);
VYROS_ABI_CHECK_FIELD(gui_text, color);
VYROS_ABI_CHECK_FIELD(gui_text, text);
VYROS_ABI_CHECK_SIZE(gui_text);

struct gui_size {
  int32_t w, h;
};
VYROS_ABI_CHECK_FIELD(gui_size, w);
VYROS_ABI_CHECK_FIELD(gui_size, h);
VYROS_ABI_CHECK_SIZE(gui_size);

struct gui_event {
  int32_t type, key;
  uint32_t data[3];
};
VYROS_ABI_CHECK_FIELD(gui_event, type);
VYROS_ABI_CHECK_FIELD(gui_event, key);
VYROS_ABI_CHECK_FIELD(gui_event, data);
VYROS_ABI_CHECK_SIZE(gui_event);

struct gui_line {
  int32_t x0, y0, x1, y1;
  uint32_t color;
};
VYROS_ABI_CHECK_FIELD(gui_line, x0);
VYROS_ABI_CHECK_FIELD(gui_line, y0);
VYROS_ABI_CHECK_FIELD(gui_line, x1);
VYROS_ABI_CHECK_FIELD(gui_line, y1);
VYROS_ABI_CHECK_FIELD(gui_line, color);
VYROS_ABI_CHECK_SIZE(gui_line);

struct gui_char {
  int32_t x, y;
  uint32_t color;
  uint32_t code;  // a Unicode code point
};
VYROS_ABI_CHECK_FIELD(gui_char, x);
VYROS_ABI_CHECK_FIELD(gui_char, y);
VYROS_ABI_CHECK_FIELD(gui_char, color);
VYROS_ABI_CHECK_FIELD(gui_char, code);
VYROS_ABI_CHECK_SIZE(gui_char);

struct gui_blit {
  int32_t x, y, w, h;
  uint32_t pixels;  // guest address of the first row
  uint32_t stride;  // bytes from one row to the next
};
VYROS_ABI_CHECK_FIELD(gui_blit, x);
VYROS_ABI_CHECK_FIELD(gui_blit, y);
VYROS_ABI_CHECK_FIELD(gui_blit, w);
VYROS_ABI_CHECK_FIELD(gui_blit, h);
VYROS_ABI_CHECK_FIELD(gui_blit, pixels);
VYROS_ABI_CHECK_FIELD(gui_blit, stride);
VYROS_ABI_CHECK_SIZE(gui_blit);

struct gui_icon {
  int32_t x, y;
  uint32_t color;
  uint32_t bitmap;  // guest address of the 32-byte bitmap
};
VYROS_ABI_CHECK_FIELD(gui_icon, x);
VYROS_ABI_CHECK_FIELD(gui_icon, y);
VYROS_ABI_CHECK_FIELD(gui_icon, color);
VYROS_ABI_CHECK_FIELD(gui_icon, bitmap);
VYROS_ABI_CHECK_SIZE(gui_icon);

struct gui_text_font {
  int32_t x, y;
  uint32_t color;
  uint32_t text;  // guest address of the zero-terminated text
  int32_t font;
};
VYROS_ABI_CHECK_FIELD(gui_text_font, x);
VYROS_ABI_CHECK_FIELD(gui_text_font, y);
VYROS_ABI_CHECK_FIELD(gui_text_font, color);
VYROS_ABI_CHECK_FIELD(gui_text_font, text);
VYROS_ABI_CHECK_FIELD(gui_text_font, font);
VYROS_ABI_CHECK_SIZE(gui_text_font);

struct gui_char_font {
  int32_t x, y;
  uint32_t color;
  uint32_t code;
  int32_t font;
};
VYROS_ABI_CHECK_FIELD(gui_char_font, x);
VYROS_ABI_CHECK_FIELD(gui_char_font, y);
VYROS_ABI_CHECK_FIELD(gui_char_font, color);
VYROS_ABI_CHECK_FIELD(gui_char_font, code);
VYROS_ABI_CHECK_FIELD(gui_char_font, font);
VYROS_ABI_CHECK_SIZE(gui_char_font);

struct gui_font_metrics {
  int32_t font;
  int32_t ascent, descent, line_height, average_advance;
};
VYROS_ABI_CHECK_FIELD(gui_font_metrics, font);
VYROS_ABI_CHECK_FIELD(gui_font_metrics, ascent);
VYROS_ABI_CHECK_FIELD(gui_font_metrics, descent);
VYROS_ABI_CHECK_FIELD(gui_font_metrics, line_height);
VYROS_ABI_CHECK_FIELD(gui_font_metrics, average_advance);
VYROS_ABI_CHECK_SIZE(gui_font_metrics);

template <class Record> Record read_record(const GuestMemory& m, uint32_t addr) {
  std::vector<uint8_t> bytes = m.read(addr, sizeof(Record));
  Record r;
  std::memcpy(&r, bytes.data(), sizeof r);
  return r;
}

template <class Record> void write_record(GuestMemory& m, uint32_t addr, const Record& r) {
  m.write(addr, &r, sizeof r);
}

}  // namespace vyros
