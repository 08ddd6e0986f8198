// Window system calls and records. The wrappers are defined here so that a
// caller's compiler can inline them (a program's main loop makes several
// per pass); gui.cpp emits each one out of line under its C name as well.
// No checks: the kernel's result is returned.
#pragma once
#include <stdint.h>
#include <vyros/syscall.h>

struct gui_rect {
  int32_t x, y, w, h;
  uint32_t color;  // 0x00RRGGBB
};

struct gui_text {
  int32_t x, y;
  uint32_t color;
  const char* text;
};

struct gui_size {
  int32_t w, h;
};

struct gui_event {
  int32_t type;  // GUI_EVENT_KEY, GUI_EVENT_CLOSE, ...
  int32_t key;   // a key's code; a button event's button (1 to 3)
  uint32_t data[3];
};

enum {
  GUI_EVENT_KEY = vyros::abi::kEventKey,
  GUI_EVENT_POINTER = vyros::abi::kEventPointer,  // data: x, y, buttons held
  GUI_EVENT_CLOSE = vyros::abi::kEventClose,
  GUI_EVENT_BUTTON = vyros::abi::kEventButton,    // data: x, y, pressed 1 or 0
  GUI_EVENT_WHEEL = vyros::abi::kEventWheel,      // data: signed steps
  GUI_EVENT_RESIZED = vyros::abi::kEventResized,  // data: content w, h
};

struct gui_line {
  int32_t x0, y0, x1, y1;  // both ends drawn
  uint32_t color;
};

struct gui_char {
  int32_t x, y;
  uint32_t color;
  uint32_t code;  // a Unicode code point
};

struct gui_blit {
  int32_t x, y, w, h;
  const uint16_t* pixels;  // RGB565
  uint32_t stride;         // bytes from one row to the next
};

struct gui_icon {
  int32_t x, y;
  uint32_t color;
  const uint8_t* bitmap;  // 16 rows of 2 bytes, most significant bit left
};

struct gui_text_font {
  int32_t x, y;
  uint32_t color;
  const char* text;
  int32_t font;  // from gui_load_font; 0 the default font
};

struct gui_char_font {
  int32_t x, y;
  uint32_t color;
  uint32_t code;
  int32_t font;
};

struct gui_font_metrics {
  int32_t font;  // in
  int32_t ascent, descent, line_height, average_advance;
};

// The window system reads and fills these byte for byte.
VYROS_ABI_CHECK_FIELD(gui_rect, x);
VYROS_ABI_CHECK_FIELD(gui_rect, y);
VYROS_ABI_CHECK_FIELD(gui_rect, w);
VYROS_ABI_CHECK_FIELD(gui_rect, h);
VYROS_ABI_CHECK_FIELD(gui_rect, color);
VYROS_ABI_CHECK_SIZE(gui_rect);
VYROS_ABI_CHECK_FIELD(gui_text, x);
VYROS_ABI_CHECK_FIELD(gui_text, y);
VYROS_ABI_CHECK_FIELD(gui_text, color);
VYROS_ABI_CHECK_FIELD(gui_text, text);
VYROS_ABI_CHECK_SIZE(gui_text);
VYROS_ABI_CHECK_FIELD(gui_size, w);
VYROS_ABI_CHECK_FIELD(gui_size, h);
VYROS_ABI_CHECK_SIZE(gui_size);
VYROS_ABI_CHECK_FIELD(gui_event, type);
VYROS_ABI_CHECK_FIELD(gui_event, key);
VYROS_ABI_CHECK_FIELD(gui_event, data);
VYROS_ABI_CHECK_SIZE(gui_event);
VYROS_ABI_CHECK_FIELD(gui_line, x0);
VYROS_ABI_CHECK_FIELD(gui_line, y0);
VYROS_ABI_CHECK_FIELD(gui_line, x1);
VYROS_ABI_CHECK_FIELD(gui_line, y1);
VYROS_ABI_CHECK_FIELD(gui_line, color);
VYROS_ABI_CHECK_SIZE(gui_line);
VYROS_ABI_CHECK_FIELD(gui_char, x);
VYROS_ABI_CHECK_FIELD(gui_char, y);
VYROS_ABI_CHECK_FIELD(gui_char, color);
VYROS_ABI_CHECK_FIELD(gui_char, code);
VYROS_ABI_CHECK_SIZE(gui_char);
VYROS_ABI_CHECK_FIELD(gui_blit, x);
VYROS_ABI_CHECK_FIELD(gui_blit, y);
VYROS_ABI_CHECK_FIELD(gui_blit, w);
VYROS_ABI_CHECK_FIELD(gui_blit, h);
VYROS_ABI_CHECK_FIELD(gui_blit, pixels);
VYROS_ABI_CHECK_FIELD(gui_blit, stride);
VYROS_ABI_CHECK_SIZE(gui_blit);
VYROS_ABI_CHECK_FIELD(gui_icon, x);
VYROS_ABI_CHECK_FIELD(gui_icon, y);
VYROS_ABI_CHECK_FIELD(gui_icon, color);
VYROS_ABI_CHECK_FIELD(gui_icon, bitmap);
VYROS_ABI_CHECK_SIZE(gui_icon);
VYROS_ABI_CHECK_FIELD(gui_text_font, x);
VYROS_ABI_CHECK_FIELD(gui_text_font, y);
VYROS_ABI_CHECK_FIELD(gui_text_font, color);
VYROS_ABI_CHECK_FIELD(gui_text_font, text);
VYROS_ABI_CHECK_FIELD(gui_text_font, font);
VYROS_ABI_CHECK_SIZE(gui_text_font);
VYROS_ABI_CHECK_FIELD(gui_char_font, x);
VYROS_ABI_CHECK_FIELD(gui_char_font, y);
VYROS_ABI_CHECK_FIELD(gui_char_font, color);
VYROS_ABI_CHECK_FIELD(gui_char_font, code);
VYROS_ABI_CHECK_FIELD(gui_char_font, font);
VYROS_ABI_CHECK_SIZE(gui_char_font);
VYROS_ABI_CHECK_FIELD(gui_font_metrics, font);
VYROS_ABI_CHECK_FIELD(gui_font_metrics, ascent);
VYROS_ABI_CHECK_FIELD(gui_font_metrics, descent);
VYROS_ABI_CHECK_FIELD(gui_font_metrics, line_height);
VYROS_ABI_CHECK_FIELD(gui_font_metrics, average_advance);
VYROS_ABI_CHECK_SIZE(gui_font_metrics);

namespace vyros {

// Most window calls take two values and a 0 in the third slot.
inline int gui_pair_call(int32_t nr, uint32_t first, uint32_t second) {
  return syscall3(nr, first, second, 0);
}

}  // namespace vyros

extern "C" {

VYROS_WRAPPER int gui_create(const char* title, const char* help) {
  return vyros::gui_pair_call(vyros::SYS_gui_create, vyros::arg(title), vyros::arg(help));
}

VYROS_WRAPPER int gui_set_title(int window, const char* title) {
  return vyros::gui_pair_call(vyros::SYS_gui_set_title, vyros::arg(window), vyros::arg(title));
}

VYROS_WRAPPER int gui_begin(int window) {
  return vyros::syscall1(vyros::SYS_gui_begin, vyros::arg(window));
}

VYROS_WRAPPER int gui_clear(int window, const uint32_t* color) {
  return vyros::gui_pair_call(vyros::SYS_gui_clear, vyros::arg(window), vyros::arg(color));
}

VYROS_WRAPPER int gui_fill_rect(int window, const gui_rect* rect) {
  return vyros::gui_pair_call(vyros::SYS_gui_fill_rect, vyros::arg(window), vyros::arg(rect));
}

VYROS_WRAPPER int gui_draw_text(int window, const gui_text* text) {
  return vyros::gui_pair_call(vyros::SYS_gui_draw_text, vyros::arg(window), vyros::arg(text));
}

VYROS_WRAPPER int gui_present(int window) {
  return vyros::syscall1(vyros::SYS_gui_present, vyros::arg(window));
}

VYROS_WRAPPER int gui_poll_event(int window, gui_event* event) {
  return vyros::syscall3(vyros::SYS_gui_poll_event, vyros::arg(window), vyros::arg(event),
                         sizeof(gui_event));
}

VYROS_WRAPPER int gui_wait_event(int window, gui_event* event) {
  return vyros::syscall3(vyros::SYS_gui_wait_event, vyros::arg(window), vyros::arg(event),
                         sizeof(gui_event));
}

VYROS_WRAPPER int gui_attach(uint32_t first, uint32_t second) {
  return vyros::gui_pair_call(vyros::SYS_gui_attach, first, second);
}

VYROS_WRAPPER int gui_draw_line(int window, const gui_line* line) {
  return vyros::gui_pair_call(vyros::SYS_gui_draw_line, vyros::arg(window), vyros::arg(line));
}

VYROS_WRAPPER int gui_get_content_size(int window, gui_size* size) {
  return vyros::gui_pair_call(vyros::SYS_gui_get_content_size, vyros::arg(window),
                              vyros::arg(size));
}

VYROS_WRAPPER int gui_set_font(int window, int font) {
  return vyros::gui_pair_call(vyros::SYS_gui_set_font, vyros::arg(window), vyros::arg(font));
}

VYROS_WRAPPER int gui_set_continuous_redraw(int window, int on) {
  return vyros::gui_pair_call(vyros::SYS_gui_set_continuous_redraw, vyros::arg(window),
                              vyros::arg(on));
}

VYROS_WRAPPER int gui_blit_rgb565(int window, const gui_blit* blit) {
  return vyros::gui_pair_call(vyros::SYS_gui_blit_rgb565, vyros::arg(window), vyros::arg(blit));
}

VYROS_WRAPPER int gui_draw_icon(int window, const gui_icon* icon) {
  return vyros::gui_pair_call(vyros::SYS_gui_draw_icon, vyros::arg(window), vyros::arg(icon));
}

VYROS_WRAPPER int gui_outline_rect(int window, const gui_rect* rect) {
  return vyros::gui_pair_call(vyros::SYS_gui_outline_rect, vyros::arg(window), vyros::arg(rect));
}

VYROS_WRAPPER int gui_draw_char(int window, const gui_char* ch) {
  return vyros::gui_pair_call(vyros::SYS_gui_draw_char, vyros::arg(window), vyros::arg(ch));
}

VYROS_WRAPPER int gui_get_font_metrics(int window, gui_font_metrics* metrics) {
  return vyros::gui_pair_call(vyros::SYS_gui_get_font_metrics, vyros::arg(window),
                              vyros::arg(metrics));
}

VYROS_WRAPPER int gui_warp_mouse(int window, int x, int y) {
  return vyros::syscall3(vyros::SYS_gui_warp_mouse, vyros::arg(window), vyros::arg(x),
                         vyros::arg(y));
}

VYROS_WRAPPER int gui_set_cursor_visible(int window, int visible) {
  return vyros::gui_pair_call(vyros::SYS_gui_set_cursor_visible, vyros::arg(window),
                              vyros::arg(visible));
}

VYROS_WRAPPER int gui_load_font(const char* path, int pixel_size) {
  return vyros::gui_pair_call(vyros::SYS_gui_load_font, vyros::arg(path), vyros::arg(pixel_size));
}

VYROS_WRAPPER int gui_draw_text_font(int window, const gui_text_font* text) {
  return vyros::gui_pair_call(vyros::SYS_gui_draw_text_font, vyros::arg(window), vyros::arg(text));
}

VYROS_WRAPPER int gui_draw_char_font(int window, const gui_char_font* ch) {
  return vyros::gui_pair_call(vyros::SYS_gui_draw_char_font, vyros::arg(window), vyros::arg(ch));
}

}  // extern "C"
