// draw: a window with text, rectangles and lines that shows the last key
// pressed, and quits on Esc or when the window is closed.
//
//   vyros-run --live draw                                    # on a desktop
//   vyros-run --events 0.5:a,1:esc --png draw.png draw       # headless
//
// Each frame is drawn whole between gui_begin and gui_present; the window
// system keeps nothing between frames.
#include <gui.h>
#include <stdio.h>
#include <unistd.h>

#define BACKGROUND 0x00203040
#define TEXT_COLOUR 0x00F0F0F0

static void draw_frame(int window, int last_key) {
  gui_size size = {0, 0};
  gui_get_content_size(window, &size);
  uint32_t background = BACKGROUND;
  gui_begin(window);
  gui_clear(window, &background);

  // Three bars of the primaries and a frame-wide strip at the bottom.
  const uint32_t colours[3] = {0x00E04040, 0x0040C040, 0x004060E0};
  for (int i = 0; i < 3; ++i) {
    gui_rect bar = {20 + i * 110, 60, 90, 120, colours[i]};
    gui_fill_rect(window, &bar);
  }
  gui_rect strip = {0, size.h - 30, size.w, 30, 0x00404850};
  gui_fill_rect(window, &strip);
  gui_rect frame = {14, 54, 322, 132, TEXT_COLOUR};
  gui_outline_rect(window, &frame);

  // A line under the title, and a zigzag from one bar's foot to the next.
  gui_line underline = {20, 48, 180, 48, TEXT_COLOUR};
  gui_draw_line(window, &underline);
  for (int i = 0; i < 6; ++i) {
    gui_line zig = {20 + i * 55, i % 2 ? 190 : 200, 75 + i * 55, i % 2 ? 200 : 190, 0x00F0C040};
    gui_draw_line(window, &zig);
  }

  char line[64];
  if (last_key)
    snprintf(line, sizeof line, "last key: %d (0x%x)", last_key, last_key);
  else
    snprintf(line, sizeof line, "press a key");
  // A record holds the text's address as a 32-bit word, as the kernel reads it.
  gui_text title = {20, 30, TEXT_COLOUR, VYROS_ARG("vyros draw example")};
  gui_text key = {20, 210, TEXT_COLOUR, VYROS_ARG(line)};
  gui_text help = {10, size.h - 22, TEXT_COLOUR, VYROS_ARG("Esc quits")};
  gui_draw_text(window, &title);
  gui_draw_text(window, &key);
  gui_draw_text(window, &help);
  gui_present(window);
}

int main(void) {
  int window = gui_create("draw", "Esc quits");
  if (window < 0) {
    fprintf(stderr, "draw: no window (%d)\n", window);
    return 1;
  }
  int last_key = 0;
  draw_frame(window, last_key);
  for (;;) {
    gui_event event;
    while (gui_poll_event(window, &event) > 0) {
      if (event.type == GUI_EVENT_CLOSE) return 0;
      if (event.type != GUI_EVENT_KEY) continue;
      if (event.key == VYROS_KEY_ESCAPE) return 0;
      last_key = event.key;
      draw_frame(window, last_key);
    }
    usleep(10000);  // nothing to do until the next event
  }
}
