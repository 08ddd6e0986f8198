#include "live/sdl_window.h"

#include <algorithm>

#include "services/devices.h"

namespace vyros {

namespace {

[[noreturn]] void unavailable(const char* what) {
  throw DeviceUnavailable(std::string("live play needs a display: ") + what + ": " + SDL_GetError());
}

}  // namespace

SdlWindow::SdlWindow(std::shared_ptr<SdlContext> context, const WindowConfig& config, int scale)
    : context_(std::move(context)),
      scale_(std::max(scale, 1)),
      rasteriser_(config.font_path, config.font_pixels),
      content_(config.width, config.height) {
  // Whole-factor scaling keeps every content pixel a sharp square.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  window_ = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             config.width * scale_, config.height * scale_,
                             SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!window_) unavailable("cannot open a window");
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) unavailable("cannot draw in the window");
}

SdlWindow::~SdlWindow() {
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
}

void SdlWindow::created(const std::string& title) {
  SDL_SetWindowTitle(window_, title.c_str());
  SDL_ShowWindow(window_);
  show();
}

void SdlWindow::content_size(int32_t& w, int32_t& h) const {
  int pw = 0, ph = 0;
  SDL_GetWindowSize(window_, &pw, &ph);
  w = std::max(pw / scale_, 1);
  h = std::max(ph / scale_, 1);
}

void SdlWindow::presented(const Frame& frame) {
  // Content persists between frames, as in the recorded frames; a new
  // content size starts from a blank image.
  if (frame.width != content_.width || frame.height != content_.height)
    content_ = Image(frame.width, frame.height);
  for (const DrawRequest& r : frame.requests) rasteriser_.draw(content_, r);
  show();
}

void SdlWindow::show() {
  int tw = 0, th = 0;
  if (texture_) SDL_QueryTexture(texture_, nullptr, nullptr, &tw, &th);
  if (!texture_ || tw != content_.width || th != content_.height) {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                 content_.width, content_.height);
    if (!texture_) return;  // nothing to show with; the next frame tries again
  }
  SDL_UpdateTexture(texture_, nullptr, content_.rgb.data(), content_.width * 3);
  SDL_RenderClear(renderer_);
  SDL_Rect target{0, 0, content_.width * scale_, content_.height * scale_};
  SDL_RenderCopy(renderer_, texture_, nullptr, &target);
  SDL_RenderPresent(renderer_);
}

}  // namespace vyros
