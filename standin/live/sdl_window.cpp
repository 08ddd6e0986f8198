#include "live/sdl_window.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "services/live_backends.h"

namespace vyros {

namespace {

[[noreturn]] void unavailable(const char* what) {
  throw DeviceUnavailable(std::string("live play needs a display: ") + what + ": " +
                          SDL_GetError());
}

// Writes an area of the content into the surface, each pixel a scale x
// scale square, clipped to the surface. Gives the part of the surface
// written (empty when none).
SDL_Rect copy_area(const Image& content, const Area& a, SDL_Surface* surface, int scale,
                   std::vector<uint8_t>& row) {
  SDL_Rect out{a.x * scale, a.y * scale, 0, 0};
  out.w = std::min(a.w * scale, surface->w - out.x);
  out.h = std::min(a.h * scale, surface->h - out.y);
  if (out.w <= 0 || out.h <= 0) return SDL_Rect{0, 0, 0, 0};
  const Uint32 format = surface->format->format;
  const int bpp = surface->format->BytesPerPixel, src_pitch = content.width * 3;
  const uint8_t* src = &content.rgb[(size_t(a.y) * content.width + a.x) * 3];
  uint8_t* dst =
      static_cast<uint8_t*>(surface->pixels) + size_t(out.y) * surface->pitch + size_t(out.x) * bpp;
  if (scale == 1) {
    SDL_ConvertPixels(out.w, out.h, SDL_PIXELFORMAT_RGB24, src, src_pitch, format, dst,
                      surface->pitch);
    return out;
  }
  // Row by row: converted once, widened, then repeated down.
  int cols = (out.w + scale - 1) / scale;
  row.resize(size_t(cols) * bpp);
  for (int r = 0; r * scale < out.h; ++r, src += src_pitch, dst += size_t(scale) * surface->pitch) {
    SDL_ConvertPixels(cols, 1, SDL_PIXELFORMAT_RGB24, src, src_pitch, format, row.data(),
                      cols * bpp);
    for (int x = 0; x < out.w; ++x)
      std::memcpy(dst + size_t(x) * bpp, &row[size_t(x / scale) * bpp], bpp);
    for (int line = 1; line < scale && r * scale + line < out.h; ++line)
      std::memcpy(dst + size_t(line) * surface->pitch, dst, size_t(out.w) * bpp);
  }
  return out;
}

// The surface of the window, locked for writing while it lives.
class LockedSurface {
 public:
  explicit LockedSurface(SDL_Window* window) : surface_(SDL_GetWindowSurface(window)) {
    if (surface_ && SDL_MUSTLOCK(surface_) && SDL_LockSurface(surface_) != 0) surface_ = nullptr;
  }
  ~LockedSurface() {
    if (surface_ && SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
  }
  LockedSurface(const LockedSurface&) = delete;
  LockedSurface& operator=(const LockedSurface&) = delete;
  SDL_Surface* get() const { return surface_; }

 private:
  SDL_Surface* surface_;
};

}  // namespace

SdlWindow::SdlWindow(std::shared_ptr<SdlContext> context, const WindowConfig& config, int scale)
    : context_(std::move(context)),
      scale_(std::max(scale, 1)),
      rasteriser_(config.font_path, config.font_pixels),
      content_(config.width, config.height) {
  // The window's surface in plain shared memory, not in an OpenGL texture:
  // without a GPU, OpenGL is Mesa's software rasteriser, which costs far
  // more for the same picture (an environment variable of the same name
  // still has the last word).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  window_ =
      SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, config.width * scale_,
                       config.height * scale_, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!window_) unavailable("cannot open a window");
  if (!SDL_GetWindowSurface(window_)) unavailable("cannot draw in the window");
}

SdlWindow::~SdlWindow() {
  if (window_) SDL_DestroyWindow(window_);
}

void SdlWindow::created(const std::string& title) {
  SDL_SetWindowTitle(window_, title.c_str());
  SDL_ShowWindow(window_);
  show();
}

void SdlWindow::titled(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }

void SdlWindow::warp_mouse(int32_t x, int32_t y) {
  auto desktop = [this](int32_t v) {
    return int(std::clamp<int64_t>(int64_t(v) * scale_ + scale_ / 2, INT_MIN, INT_MAX));
  };
  SDL_WarpMouseInWindow(window_, desktop(x), desktop(y));
}

void SdlWindow::show_cursor(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

void SdlWindow::content_size(int32_t& w, int32_t& h) const {
  int pw = 0, ph = 0;
  SDL_GetWindowSize(window_, &pw, &ph);
  w = std::max(pw / scale_, 1);
  h = std::max(ph / scale_, 1);
}

void SdlWindow::presented(const Frame& frame, const Frame* before, const Deadline& deadline) {
  Area all{0, 0, frame.width, frame.height};
  bool resized = frame.width != content_.width || frame.height != content_.height;
  // Content persists between frames, as in the recorded frames; a new
  // content size starts from a blank image.
  if (resized) content_ = Image(frame.width, frame.height);
  bool follows = complete_ && !resized && before && before->width == frame.width &&
                 before->height == frame.height;
  std::vector<Area> areas =
      follows ? rasteriser_.damage(before->requests, frame.requests, frame.width, frame.height)
              : std::vector<Area>{all};
  if (areas.empty()) return;  // the same picture: nothing to draw or show
  complete_ = false;
  for (const Area& a : areas)
    if (!rasteriser_.draw_all(content_, frame.requests, deadline, a))
      return;  // the run's time is up
  complete_ = true;
  ++repaints_.frames;
  if (resized)
    show_all();
  else
    put(areas);
}

void SdlWindow::show() {
  ++repaints_.desktop;
  show_all();
}

void SdlWindow::show_all() {
  {
    LockedSurface surface(window_);
    if (!surface.get()) return;  // nothing to show with; the next frame tries again
    SDL_FillRect(surface.get(), nullptr, SDL_MapRGB(surface.get()->format, 0, 0, 0));
    std::vector<uint8_t> row;
    copy_area(content_, Area{0, 0, content_.width, content_.height}, surface.get(), scale_, row);
  }
  SDL_UpdateWindowSurface(window_);
}

void SdlWindow::put(const std::vector<Area>& areas) {
  std::vector<SDL_Rect> rects;
  {
    LockedSurface surface(window_);
    if (!surface.get()) return;
    std::vector<uint8_t> row;
    for (const Area& a : areas) {
      SDL_Rect r = copy_area(content_, a, surface.get(), scale_, row);
      if (r.w > 0) rects.push_back(r);
    }
  }
  if (!rects.empty()) SDL_UpdateWindowSurfaceRects(window_, rects.data(), int(rects.size()));
}

}  // namespace vyros
