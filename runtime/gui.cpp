// Window system call wrappers: no checks, the kernel's result is returned.
#include <gui.h>
#include <vyros/syscall.h>

using namespace vyros;

namespace {

// Most window calls take two values and a 0 in the third slot.
inline int pair_call(int32_t nr, uint32_t first, uint32_t second) {
  return syscall3(nr, first, second, 0);
}

}  // namespace

extern "C" {

int gui_create(const char* title, const char* help) {
  return pair_call(SYS_GUI_CREATE, arg(title), arg(help));
}

int gui_set_title(int window, const char* title) {
  return pair_call(SYS_GUI_SET_TITLE, arg(window), arg(title));
}

int gui_begin(int window) { return syscall1(SYS_GUI_BEGIN, arg(window)); }

int gui_clear(int window, const uint32_t* color) {
  return pair_call(SYS_GUI_CLEAR, arg(window), arg(color));
}

int gui_fill_rect(int window, const gui_rect* rect) {
  return pair_call(SYS_GUI_FILL_RECT, arg(window), arg(rect));
}

int gui_draw_text(int window, const gui_text* text) {
  return pair_call(SYS_GUI_DRAW_TEXT, arg(window), arg(text));
}

int gui_present(int window) { return syscall1(SYS_GUI_PRESENT, arg(window)); }

int gui_poll_event(int window, gui_event* event) {
  return syscall3(SYS_GUI_POLL_EVENT, arg(window), arg(event), sizeof(gui_event));
}

int gui_wait_event(int window, gui_event* event) {
  return syscall3(SYS_GUI_WAIT_EVENT, arg(window), arg(event), sizeof(gui_event));
}

int gui_attach(uint32_t first, uint32_t second) {
  return pair_call(SYS_GUI_ATTACH, first, second);
}

int gui_draw_line(int window, const void* line) {
  return pair_call(SYS_GUI_DRAW_LINE, arg(window), arg(line));
}

int gui_get_content_size(int window, gui_size* size) {
  return pair_call(SYS_GUI_GET_CONTENT_SIZE, arg(window), arg(size));
}

int gui_set_font(int window, uint32_t font) {
  return pair_call(SYS_GUI_SET_FONT, arg(window), font);
}

int gui_set_continuous_redraw(int window, int on) {
  return pair_call(SYS_GUI_SET_CONTINUOUS_REDRAW, arg(window), arg(on));
}

int gui_blit_rgb565(int window, const void* blit) {
  return pair_call(SYS_GUI_BLIT_RGB565, arg(window), arg(blit));
}

int gui_draw_icon(int window, const void* icon) {
  return pair_call(SYS_GUI_DRAW_ICON, arg(window), arg(icon));
}

int gui_outline_rect(int window, const gui_rect* rect) {
  return pair_call(SYS_GUI_OUTLINE_RECT, arg(window), arg(rect));
}

int gui_draw_char(int window, const void* ch) {
  return pair_call(SYS_GUI_DRAW_CHAR, arg(window), arg(ch));
}

int gui_get_font_metrics(int window, void* metrics) {
  return pair_call(SYS_GUI_GET_FONT_METRICS, arg(window), arg(metrics));
}

int gui_warp_mouse(int window, int x, int y) {
  return syscall3(SYS_GUI_WARP_MOUSE, arg(window), arg(x), arg(y));
}

int gui_set_cursor_visible(int window, int visible) {
  return pair_call(SYS_GUI_SET_CURSOR_VISIBLE, arg(window), arg(visible));
}

int gui_load_font(const char* path, void* result) {
  return pair_call(SYS_GUI_LOAD_FONT, arg(path), arg(result));
}

int gui_draw_text_font(int window, const void* text) {
  return pair_call(SYS_GUI_DRAW_TEXT_FONT, arg(window), arg(text));
}

int gui_draw_char_font(int window, const void* ch) {
  return pair_call(SYS_GUI_DRAW_CHAR_FONT, arg(window), arg(ch));
}

}  // extern "C"
