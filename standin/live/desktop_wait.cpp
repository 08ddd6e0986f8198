#include "live/desktop_wait.h"

#include <SDL_syswm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vyros {

namespace {

// Readable once woken, until a wait takes the wake.
int wake_fd() {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

}  // namespace

DesktopWait::DesktopWait(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (wake_fd() < 0 || !SDL_GetWindowWMInfo(window, &info)) return;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) display_fd_ = ConnectionNumber(info.info.x11.display);
#endif
}

DesktopWait::Ended DesktopWait::wait(int timeout_ms) const {
  pollfd fds[2] = {{display_fd_, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
  int ready = ::poll(fds, 2, timeout_ms);
  if (ready < 0) return errno == EINTR ? Ended::Woken : Ended::News;
  if (fds[1].revents) {
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(wake_fd(), &count, sizeof count);
    return Ended::Woken;
  }
  return ready > 0 ? Ended::News : Ended::TimedOut;
}

void DesktopWait::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd(), &one, sizeof one);
}

}  // namespace vyros
