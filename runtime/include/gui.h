// Window system calls and records. The wrappers are defined here so that a
// caller's compiler can inline them (a program's main loop makes several
// per pass); gui.cpp emits each one out of line under its C name as well.
// No checks: the kernel's result is returned.
#pragma once
#include <stdint.h>
#include <vyros/syscall.h>

struct gui_rect {   // 20 bytes
  int32_t x, y, w, h;
  uint32_t color;   // 0x00RRGGBB
};

struct gui_text {   // 16 bytes
  int32_t x, y;
  uint32_t color;
  const char* text;
};

struct gui_size {   // 8 bytes
  int32_t w, h;
};

struct gui_event {  // 20 bytes
  int32_t type;     // 1 key press, 3 the window is to close
  int32_t key;
  uint32_t data[3];
};

enum { GUI_EVENT_KEY = 1, GUI_EVENT_CLOSE = 3 };

// The window system reads and fills these byte for byte.
static_assert(sizeof(gui_rect) == 20 && sizeof(gui_text) == 16 &&
              sizeof(gui_size) == 8 && sizeof(gui_event) == 20, "window record layout");

namespace vyros {

// Most window calls take two values and a 0 in the third slot.
inline int gui_pair_call(int32_t nr, uint32_t first, uint32_t second) {
  return syscall3(nr, first, second, 0);
}

}  // namespace vyros

extern "C" {

VYROS_WRAPPER int gui_create(const char* title, const char* help) {
  return vyros::gui_pair_call(vyros::SYS_GUI_CREATE, vyros::arg(title), vyros::arg(help));
}

VYROS_WRAPPER int gui_set_title(int window, const char* title) {
  return vyros::gui_pair_call(vyros::SYS_GUI_SET_TITLE, vyros::arg(window), vyros::arg(title));
}

VYROS_WRAPPER int gui_begin(int window) {
  return vyros::syscall1(vyros::SYS_GUI_BEGIN, vyros::arg(window));
}

VYROS_WRAPPER int gui_clear(int window, const uint32_t* color) {
  return vyros::gui_pair_call(vyros::SYS_GUI_CLEAR, vyros::arg(window), vyros::arg(color));
}

VYROS_WRAPPER int gui_fill_rect(int window, const gui_rect* rect) {
  return vyros::gui_pair_call(vyros::SYS_GUI_FILL_RECT, vyros::arg(window), vyros::arg(rect));
}

VYROS_WRAPPER int gui_draw_text(int window, const gui_text* text) {
  return vyros::gui_pair_call(vyros::SYS_GUI_DRAW_TEXT, vyros::arg(window), vyros::arg(text));
}

VYROS_WRAPPER int gui_present(int window) {
  return vyros::syscall1(vyros::SYS_GUI_PRESENT, vyros::arg(window));
}

VYROS_WRAPPER int gui_poll_event(int window, gui_event* event) {
  return vyros::syscall3(vyros::SYS_GUI_POLL_EVENT,
                         vyros::arg(window), vyros::arg(event), sizeof(gui_event));
}

VYROS_WRAPPER int gui_wait_event(int window, gui_event* event) {
  return vyros::syscall3(vyros::SYS_GUI_WAIT_EVENT,
                         vyros::arg(window), vyros::arg(event), sizeof(gui_event));
}

VYROS_WRAPPER int gui_attach(uint32_t first, uint32_t second) {
  return vyros::gui_pair_call(vyros::SYS_GUI_ATTACH, first, second);
}

VYROS_WRAPPER int gui_draw_line(int window, const void* line) {
  return vyros::gui_pair_call(vyros::SYS_GUI_DRAW_LINE, vyros::arg(window), vyros::arg(line));
}

VYROS_WRAPPER int gui_get_content_size(int window, gui_size* size) {
  return vyros::gui_pair_call(vyros::SYS_GUI_GET_CONTENT_SIZE,
                              vyros::arg(window), vyros::arg(size));
}

VYROS_WRAPPER int gui_set_font(int window, uint32_t font) {
  return vyros::gui_pair_call(vyros::SYS_GUI_SET_FONT, vyros::arg(window), font);
}

VYROS_WRAPPER int gui_set_continuous_redraw(int window, int on) {
  return vyros::gui_pair_call(vyros::SYS_GUI_SET_CONTINUOUS_REDRAW,
                              vyros::arg(window), vyros::arg(on));
}

VYROS_WRAPPER int gui_blit_rgb565(int window, const void* blit) {
  return vyros::gui_pair_call(vyros::SYS_GUI_BLIT_RGB565, vyros::arg(window), vyros::arg(blit));
}

VYROS_WRAPPER int gui_draw_icon(int window, const void* icon) {
  return vyros::gui_pair_call(vyros::SYS_GUI_DRAW_ICON, vyros::arg(window), vyros::arg(icon));
}

VYROS_WRAPPER int gui_outline_rect(int window, const gui_rect* rect) {
  return vyros::gui_pair_call(vyros::SYS_GUI_OUTLINE_RECT, vyros::arg(window), vyros::arg(rect));
}

VYROS_WRAPPER int gui_draw_char(int window, const void* ch) {
  return vyros::gui_pair_call(vyros::SYS_GUI_DRAW_CHAR, vyros::arg(window), vyros::arg(ch));
}

VYROS_WRAPPER int gui_get_font_metrics(int window, void* metrics) {
  return vyros::gui_pair_call(vyros::SYS_GUI_GET_FONT_METRICS,
                              vyros::arg(window), vyros::arg(metrics));
}

VYROS_WRAPPER int gui_warp_mouse(int window, int x, int y) {
  return vyros::syscall3(vyros::SYS_GUI_WARP_MOUSE,
                         vyros::arg(window), vyros::arg(x), vyros::arg(y));
}

VYROS_WRAPPER int gui_set_cursor_visible(int window, int visible) {
  return vyros::gui_pair_call(vyros::SYS_GUI_SET_CURSOR_VISIBLE,
                              vyros::arg(window), vyros::arg(visible));
}

VYROS_WRAPPER int gui_load_font(const char* path, void* result) {
  return vyros::gui_pair_call(vyros::SYS_GUI_LOAD_FONT, vyros::arg(path), vyros::arg(result));
}

VYROS_WRAPPER int gui_draw_text_font(int window, const void* text) {
  return vyros::gui_pair_call(vyros::SYS_GUI_DRAW_TEXT_FONT, vyros::arg(window), vyros::arg(text));
}

VYROS_WRAPPER int gui_draw_char_font(int window, const void* ch) {
  return vyros::gui_pair_call(vyros::SYS_GUI_DRAW_CHAR_FONT, vyros::arg(window), vyros::arg(ch));
}

}  // extern "C"
