// Window system calls and records.
#pragma once
#include <stdint.h>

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

extern "C" {
int gui_create(const char* title, const char* help);
int gui_set_title(int window, const char* title);
int gui_begin(int window);
int gui_clear(int window, const uint32_t* color);
int gui_fill_rect(int window, const gui_rect* rect);
int gui_draw_text(int window, const gui_text* text);
int gui_present(int window);
int gui_poll_event(int window, gui_event* event);
int gui_wait_event(int window, gui_event* event);
int gui_attach(uint32_t first, uint32_t second);
int gui_draw_line(int window, const void* line);
int gui_get_content_size(int window, gui_size* size);
int gui_set_font(int window, uint32_t font);
int gui_set_continuous_redraw(int window, int on);
int gui_blit_rgb565(int window, const void* blit);
int gui_draw_icon(int window, const void* icon);
int gui_outline_rect(int window, const gui_rect* rect);
int gui_draw_char(int window, const void* ch);
int gui_get_font_metrics(int window, void* metrics);
int gui_warp_mouse(int window, int x, int y);
int gui_set_cursor_visible(int window, int visible);
int gui_load_font(const char* path, void* result);
int gui_draw_text_font(int window, const void* text);
int gui_draw_char_font(int window, const void* ch);
}
