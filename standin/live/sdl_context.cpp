#include "live/sdl_context.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "services/live_backends.h"

namespace vyros {

QuietStderr::QuietStderr() {
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDERR_FILENO), ::close(null);
}

QuietStderr::~QuietStderr() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

namespace {

// SDL falls back to drivers that show nothing when there is no desktop;
// those count as no display unless asked for by name.
bool shows_on_a_desktop(const char* driver) {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked && *asked) return true;
  return std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0 &&
         std::strcmp(driver, "evdev") != 0;
}

}  // namespace

std::shared_ptr<SdlContext> SdlContext::start(bool with_audio) {
  QuietStderr quiet;
  // Interrupts are caught by the live event source instead (interrupt.h).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw DeviceUnavailable(std::string("live play needs a display: ") + SDL_GetError());
  std::shared_ptr<SdlContext> context(new SdlContext);
  if (!shows_on_a_desktop(SDL_GetCurrentVideoDriver()))
    throw DeviceUnavailable("live play needs a display: cannot reach a desktop (is DISPLAY set?)");
  if (with_audio) context->start_audio();
  return context;
}

void SdlContext::start_audio() {
  QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    throw DeviceUnavailable(std::string("no audio output: ") + SDL_GetError());
}

SdlContext::~SdlContext() { SDL_Quit(); }

}  // namespace vyros
