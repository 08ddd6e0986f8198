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

// Most window calls take two values and a 0 in the third slot.
VYROS_INLINE int vyros_gui_pair_call(int32_t nr, uint32_t first, uint32_t second) {
  return VYROS_SYSCALL(3)(nr, first, second, 0);
}

#ifdef __cplusplus
extern "C" {
#endif

VYROS_WRAPPER int gui_create(const char* title, const char* help) {
  return vyros_gui_pair_call(VYROS_SYS(gui_create), VYROS_ARG(title), VYROS_ARG(help));
}

VYROS_WRAPPER int gui_set_title(int window, const char* title) {
  return vyros_gui_pair_call(VYROS_SYS(gui_set_title), VYROS_ARG(window), VYROS_ARG(title));
}

VYROS_WRAPPER int gui_begin(int window) {
  return VYROS_SYSCALL(1)(VYROS_SYS(gui_begin), VYROS_ARG(window));
}

VYROS_WRAPPER int gui_clear(int window, const uint32_t* color) {
  return vyros_gui_pair_call(VYROS_SYS(gui_clear), VYROS_ARG(window), VYROS_ARG(color));
}

VYROS_WRAPPER int gui_fill_rect(int window, const gui_rect* rect) {
  return vyros_gui_pair_call(VYROS_SYS(gui_fill_rect), VYROS_ARG(window), VYROS_ARG(rect));
}

VYROS_WRAPPER int gui_draw_text(int window, const gui_text* text) {
  return vyros_gui_pair_call(VYROS_SYS(gui_draw_text), VYROS_ARG(window), VYROS_ARG(text));
}

VYROS_WRAPPER int gui_present(int window) {
  return VYROS_SYSCALL(1)(VYROS_SYS(gui_present), VYROS_ARG(window));
}

VYROS_WRAPPER int gui_poll_event(int window, gui_event* event) {
  return VYROS_SYSCALL(3)(VYROS_SYS(gui_poll_event), VYROS_ARG(window), VYROS_ARG(event),
                          sizeof(gui_event));
}

VYROS_WRAPPER int gui_wait_event(int window, gui_event* event) {
  return VYROS_SYSCALL(3)(VYROS_SYS(gui_wait_event), VYROS_ARG(window), VYROS_ARG(event),
                          sizeof(gui_event));
}

VYROS_WRAPPER int gui_attach(uint32_t first, uint32_t second) {
  return vyros_gui_pair_call(VYROS_SYS(gui_attach), first, second);
}

VYROS_WRAPPER int gui_draw_line(int window, const gui_line* line) {
  return vyros_gui_pair_call(VYROS_SYS(gui_draw_line), VYROS_ARG(window), VYROS_ARG(line));
}

VYROS_WRAPPER int gui_get_content_size(int window, gui_size* size) {
  return vyros_gui_pair_call(VYROS_SYS(gui_get_content_size), VYROS_ARG(window), VYROS_ARG(size));
}

VYROS_WRAPPER int gui_set_font(int window, int font) {
  return vyros_gui_pair_call(VYROS_SYS(gui_set_font), VYROS_ARG(window), VYROS_ARG(font));
}

VYROS_WRAPPER int gui_set_continuous_redraw(int window, int on) {
  return vyros_gui_pair_call(VYROS_SYS(gui_set_continuous_redraw), VYROS_ARG(window),
                             VYROS_ARG(on));
}

VYROS_WRAPPER int gui_blit_rgb565(int window, const gui_blit* blit) {
  return vyros_gui_pair_call(VYROS_SYS(gui_blit_rgb565), VYROS_ARG(window), VYROS_ARG(blit));
}

VYROS_WRAPPER int gui_draw_icon(int window, const gui_icon* icon) {
  return vyros_gui_pair_call(VYROS_SYS(gui_draw_icon), VYROS_ARG(window), VYROS_ARG(icon));
}

VYROS_WRAPPER int gui_outline_rect(int window, const gui_rect* rect) {
  return vyros_gui_pair_call(VYROS_SYS(gui_outline_rect), VYROS_ARG(window), VYROS_ARG(rect));
}

VYROS_WRAPPER int gui_draw_char(int window, const gui_char* ch) {
  return vyros_gui_pair_call(VYROS_SYS(gui_draw_char), VYROS_ARG(window), VYROS_ARG(ch));
}

VYROS_WRAPPER int gui_get_font_metrics(int window, gui_font_metrics* metrics) {
  return vyros_gui_pair_call(VYROS_SYS(gui_get_font_metrics), VYROS_ARG(window),
                             VYROS_ARG(metrics));
}

VYROS_WRAPPER int gui_warp_mouse(int window, int x, int y) {
  return VYROS_SYSCALL(3)(VYROS_SYS(gui_warp_mouse), VYROS_ARG(window), VYROS_ARG(x), VYROS_ARG(y));
}

VYROS_WRAPPER int gui_set_cursor_visible(int window, int visible) {
  return vyros_gui_pair_call(VYROS_SYS(gui_set_cursor_visible), VYROS_ARG(window),
                             VYROS_ARG(visible));
}

VYROS_WRAPPER int gui_load_font(const char* path, int pixel_size) {
  return vyros_gui_pair_call(VYROS_SYS(gui_load_font), VYROS_ARG(path), VYROS_ARG(pixel_size));
}

VYROS_WRAPPER int gui_draw_text_font(int window, const gui_text_font* text) {
  return vyros_gui_pair_call(VYROS_SYS(gui_draw_text_font), VYROS_ARG(window), VYROS_ARG(text));
}

VYROS_WRAPPER int gui_draw_char_font(int window, const gui_char_font* ch) {
  return vyros_gui_pair_call(VYROS_SYS(gui_draw_char_font), VYROS_ARG(window), VYROS_ARG(ch));
}

#ifdef __cplusplus
}  // extern "C"
#endif
