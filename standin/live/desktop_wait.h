// A wait for the desktop's next event that SDL takes no part in, on X11.
//
// SDL's own wait (SDL_WaitEventTimeout) ends itself by sending the window a
// message over a second connection to the X server whenever an event is
// queued while it waits, the desktop's own events included. The X server
// keeps the order of requests within one connection only: such a message
// can reach it after the window was destroyed over the first, and fail
// there, and Xlib's default answer to that failure is to end the process.
// Watching the display's connection here instead, SDL never sends one.
#pragma once
#include <SDL.h>

namespace vyros {

class DesktopWait {
 public:
  // Watches the connection of the display the window is on; watching()
  // is false where that is not an X11 display.
  explicit DesktopWait(SDL_Window* window);
  bool watching() const { return display_fd_ >= 0; }

  enum class Ended { News, Woken, TimedOut };
  // Sleeps until the display has news (to be read with SDL_PumpEvents,
  // which must have emptied Xlib's queue before), wake() is called, or
  // timeout_ms pass.
  Ended wait(int timeout_ms) const;
  // Ends the wait under way, or else the next one; from any thread, and
  // from a signal handler.
  static void wake();

 private:
  int display_fd_ = -1;
};

}  // namespace vyros
