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

// Prints each event it waits for ("key 97", "close"); ends after a close,
// or when a wait ends without an event ("none").
int keys() {
  int w = open_window();
  for (;;) {
    gui_event e = {};
    if (gui_wait_event(w, &e) <= 0) {
      put("none\n");
      return 2;
    }
    if (e.type == GUI_EVENT_CLOSE) {
      put("close\n");
      return 0;
    }
    put("key ");
    put_number(e.key);
    put("\n");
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

}  // namespace

// Modes: "keys", "flood-offscreen", "flood-onscreen", "sleep-far" (one
// sleep of 4295 s), "wait-far" (one wait for an event, then its result).
extern "C" int main(int argc, char** argv) {
  if (argc < 2) return 50;
  const char* m = argv[1];
  if (same(m, "keys")) return keys();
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
