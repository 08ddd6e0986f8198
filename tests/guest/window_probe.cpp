// Window probe: a program that uses the window system without the audio
// device, for tests of the window's limits and of waiting; argv[1] names
// the mode (see main).
#include <gui.h>
#include <stdint.h>
#include <unistd.h>

#include "probe_args.h"

namespace {

constexpr int kFrameRequests = 16384;  // as many as a frame takes
constexpr int kTextLength = 4096;      // as long as a text may be
char g_text[kTextLength + 1];

void put(const char* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  write(1, s, n);
}

void put_number(int32_t v) {
  char digits[12];
  int n = 0;
  uint32_t u = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
  do digits[n++] = char('0' + u % 10), u /= 10;
  while (u);
  if (v < 0) put("-");
  while (n) write(1, &digits[--n], 1);
}

int open_window() {
  int w = gui_create("Window probe", "keys");
  uint32_t background = 0x204060;
  gui_text line = {10, 10, 0xFFFFFF, vyros::arg("window probe")};
  gui_begin(w);
  gui_clear(w, &background);
  gui_draw_text(w, &line);
  gui_present(w);
  return w;
}

void put_numbers(const char* name, int32_t a, int32_t b, int32_t c, int count) {
  put(name);
  const int32_t v[3] = {a, b, c};
  for (int i = 0; i < count; ++i) {
    put(" ");
    put_number(v[i]);
  }
  put("\n");
}

// Prints the event: "key 97", "close", "pointer X Y BUTTONS", "button B X Y
// PRESSED", "wheel STEPS", "resized W H".
void put_event(const gui_event& e) {
  int32_t x = int32_t(e.data[0]), y = int32_t(e.data[1]), z = int32_t(e.data[2]);
  switch (e.type) {
    case GUI_EVENT_KEY: put_numbers("key", e.key, 0, 0, 1); break;
    case GUI_EVENT_CLOSE: put("close\n"); break;
    case GUI_EVENT_POINTER: put_numbers("pointer", x, y, z, 3); break;
    case GUI_EVENT_WHEEL: put_numbers("wheel", x, 0, 0, 1); break;
    case GUI_EVENT_RESIZED: put_numbers("resized", x, y, 0, 2); break;
    case GUI_EVENT_BUTTON:
      put("button ");
      put_number(e.key);
      put_numbers("", x, y, z, 3);
      break;
    default: put_numbers("event", e.type, 0, 0, 1); break;
  }
}

// Prints each event it waits for (keys and close only, as the player reads
// them, or every one); ends after a close, or when a wait ends without an
// event ("none"). With warp, first moves the pointer to 12, 34 and names
// the window "Window probe (warped)".
int events(bool every, bool warp) {
  int w = open_window();
  if (warp) {
    gui_warp_mouse(w, 12, 34);
    gui_set_title(w, "Window probe (warped)");
  }
  for (;;) {
    gui_event e = {};
    if (gui_wait_event(w, &e) <= 0) {
      put("none\n");
      return 2;
    }
    if (every || e.type == GUI_EVENT_KEY || e.type == GUI_EVENT_CLOSE) put_event(e);
    if (e.type == GUI_EVENT_CLOSE) return 0;
  }
}

// Frames as full as they may be of the longest texts, for ever: off the
// window to its left and never cleared (offscreen), or on it, each frame
// cleared, one every 100 ms (onscreen).
int flood(bool offscreen) {
  int w = gui_create("Window probe", "flood");
  for (int i = 0; i < kTextLength; ++i) g_text[i] = char('A' + i % 26);
  uint32_t background = 0x000000;
  for (;;) {
    gui_begin(w);
    if (!offscreen) gui_clear(w, &background);
    for (int i = offscreen ? 0 : 1; i < kFrameRequests; ++i) {
      gui_text t = {offscreen ? INT32_MIN : 0, offscreen ? 10 : i % 600, 0xFFFFFF,
                    vyros::arg(g_text)};
      gui_draw_text(w, &t);
    }
    gui_present(w);
    if (!offscreen) usleep(100000);
  }
}

// Frames as full as they may be of lines as long as 32 bits allow, never
// cleared: across the window, and beside it above.
int flood_lines() {
  int w = gui_create("Window probe", "flood lines");
  for (;;) {
    gui_begin(w);
    for (int i = 0; i < kFrameRequests; ++i) {
      gui_line l = {INT32_MIN, i % 2 ? -10 : i % 560, INT32_MAX, i % 2 ? -20 : 559 - i % 560,
                    0xFFFFFF};
      gui_draw_line(w, &l);
    }
    gui_present(w);
  }
}

// Frames of as many whole-window blits as a frame takes, never cleared.
uint16_t g_screen[920 * 560];

int flood_blits() {
  int w = gui_create("Window probe", "flood blits");
  for (;;) {
    gui_begin(w);
    gui_blit b = {0, 0, 920, 560, vyros::arg(g_screen), 920 * 2};
    while (gui_blit_rgb565(w, &b) == 0) {
    }
    gui_present(w);
  }
}

// A 16 x 8 blit: red rising to the right, blue downwards, green 0 but in
// a one-pixel frame; its rows 40 bytes apart (8 bytes unused each).
uint16_t g_pixels[8 * 20];

void fill_pixels() {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      bool edge = x == 0 || y == 0 || x == 15 || y == 7;
      g_pixels[y * 20 + x] = uint16_t((x * 2) << 11 | (edge ? 0x3F : 0) << 5 | (y * 4));
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 16; x < 20; ++x) g_pixels[y * 20 + x] = 0xFFFF;  // past each row: never drawn
}

// A 16 x 16 icon: a frame with a diagonal, the top-left bit of each row set.
uint8_t g_icon[32];

void fill_icon() {
  for (int row = 0; row < 16; ++row) {
    uint32_t bits = 0x8000u | 0x8000u >> row;
    if (row == 0 || row == 15) bits = 0xFFFF;
    bits |= 1;
    g_icon[row * 2] = uint8_t(bits >> 8);
    g_icon[row * 2 + 1] = uint8_t(bits);
  }
}

void put_result(const char* what, int32_t result) { put_numbers(what, result, 0, 0, 1); }

void put_metrics(int w, int32_t font) {
  gui_font_metrics m = {font, 0, 0, 0, 0};
  int32_t result = gui_get_font_metrics(w, &m);
  put("metrics ");
  put_number(font);
  put(": ");
  put_number(result);
  put_numbers("", m.ascent, m.descent, m.line_height, 3);
  put_numbers("  advance", m.average_advance, 0, 0, 1);
}

// Every drawing call through its wrapper, in one frame (the picture is
// compared with a golden PNG), and what the calls without a picture gave.
// argv[2]: the path of a TrueType font in the root.
int draw(const char* font_path) {
  fill_pixels();
  fill_icon();
  int w = gui_create("Window probe", "draw");
  put_result("title", gui_set_title(w, "Drawn"));
  int32_t font = gui_load_font(font_path, 16);
  put_result("font", font);
  put_result("missing font", gui_load_font("/no/such.ttf", 16));
  put_result("set font", gui_set_font(w, font));
  put_result("unknown font", gui_set_font(w, font + 1));
  put_metrics(w, 0);
  put_metrics(w, font);
  uint32_t background = 0x102030;
  gui_begin(w);
  gui_clear(w, &background);
  gui_rect fill = {10, 10, 30, 20, 0x4080C0};
  gui_fill_rect(w, &fill);
  gui_rect outline = {50, 10, 30, 20, 0xFFFF00};
  gui_outline_rect(w, &outline);
  gui_rect thin = {90, 10, 1, 20, 0xFF00FF};
  gui_outline_rect(w, &thin);
  const gui_line lines[] = {
      {10, 40, 80, 40, 0xFFFFFF},             // across
      {10, 45, 10, 70, 0x00FF00},             // down
      {20, 45, 45, 70, 0xFF0000},             // diagonal
      {50, 70, 60, 45, 0x00FFFF},             // steep, upwards
      {70, 45, 120, 55, 0xFF8000},            // shallow
      {-1000000, 75, 1000000, 76, 0x808080},  // far beyond both sides
  };
  for (const gui_line& l : lines) gui_draw_line(w, &l);
  gui_char a = {130, 10, 0xFFFFFF, 'A'};
  gui_draw_char(w, &a);
  gui_char ring = {145, 10, 0xFFFFFF, 0xE5};  // a with ring
  gui_draw_char(w, &ring);
  gui_char euro = {160, 10, 0xFFFFFF, 0x20AC};
  gui_draw_char(w, &euro);
  gui_text in_font = {130, 30, 0xC0FFC0,
                      vyros::arg("S\xC3\xA5ng \xE2\x82\xAC")};  // set: the loaded font
  gui_draw_text(w, &in_font);
  gui_set_font(w, 0);
  gui_text in_default = {130, 50, 0xC0FFC0, vyros::arg("S\xC3\xA5ng \xE2\x82\xAC")};
  gui_draw_text(w, &in_default);
  gui_text_font text_font = {130, 70, 0xFFC0C0, vyros::arg("mono 0123"), font};
  gui_draw_text_font(w, &text_font);
  gui_char_font char_font = {220, 70, 0xFFC0C0, 'W', font};
  gui_draw_char_font(w, &char_font);
  gui_blit blit = {10, 85, 16, 8, vyros::arg(g_pixels), 40};
  gui_blit_rgb565(w, &blit);
  gui_blit cut = {-8, 100, 16, 8, vyros::arg(g_pixels), 40};  // its left half off the window
  gui_blit_rgb565(w, &cut);
  gui_icon icon = {40, 85, 0xFFFFFF, vyros::arg(g_icon)};
  gui_draw_icon(w, &icon);
  put_result("warp", gui_warp_mouse(w, 12, 34));
  put_result("cursor", gui_set_cursor_visible(w, 0));
  put_result("present", gui_present(w));
  return 0;
}

// One text, argv[2], drawn at 4, 4 on black.
int text(const char* t) {
  int w = gui_create("Window probe", "text");
  uint32_t background = 0;
  gui_text line = {4, 4, 0xFFFFFF, vyros::arg(t)};
  gui_begin(w);
  gui_clear(w, &background);
  gui_draw_text(w, &line);
  gui_present(w);
  return 0;
}

}  // namespace

// Modes: "keys", "events" (then "warp" or nothing), "draw FONT", "text TEXT",
// "flood-lines", "flood-blits", "flood-offscreen",
// "flood-onscreen", "sleep-far" (one sleep of 4295 s), "wait-far" (one wait for an event, then its
// result).
extern "C" int main(int argc, char** argv) {
  if (argc < 2) return 50;
  const char* m = argv[1];
  if (same(m, "keys")) return events(false, false);
  if (same(m, "events")) return events(true, argc > 2 && same(argv[2], "warp"));
  if (same(m, "draw") && argc > 2) return draw(argv[2]);
  if (same(m, "text") && argc > 2) return text(argv[2]);
  if (same(m, "flood-lines")) return flood_lines();
  if (same(m, "flood-blits")) return flood_blits();
  if (same(m, "flood-offscreen")) return flood(true);
  if (same(m, "flood-onscreen")) return flood(false);
  if (same(m, "sleep-far")) return usleep(0xFFFFFFFF);
  if (same(m, "wait-far")) {
    gui_event e = {};
    put_number(gui_wait_event(open_window(), &e));
    put("\n");
    return 0;
  }
  return 51;
}
