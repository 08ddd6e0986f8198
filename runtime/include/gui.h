// Window system calls and records. The wrappers are defined here so that a
// caller's compiler can inline them (a program's main loop makes several
// per pass); gui.cpp emits each one out of line under its C name as well.
// No checks: the kernel's result is returned.
#pragma once
#include <stdint.h>
#include <vyros/syscall.h>

// The records (gui_rect, gui_text, gui_line, gui_blit, ...) are the
// contract's, with addresses as 32-bit words.
enum {
  GUI_EVENT_KEY = VYROS_EVENT_KEY,
  GUI_EVENT_POINTER = VYROS_EVENT_POINTER,  // data: x, y, buttons held
  GUI_EVENT_CLOSE = VYROS_EVENT_CLOSE,
  GUI_EVENT_BUTTON = VYROS_EVENT_BUTTON,    // key: the button; data: x, y, pressed 1 or 0
  GUI_EVENT_WHEEL = VYROS_EVENT_WHEEL,      // data: signed steps
  GUI_EVENT_RESIZED = VYROS_EVENT_RESIZED,  // data: content w, h
};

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
