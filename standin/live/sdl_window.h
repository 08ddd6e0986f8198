// Live window: a resizable desktop window that shows every frame the guest
// presents, drawn by the same rasteriser as the PNG output at the content
// size, and scaled up by a whole factor for high-density screens.
//
// Only what changed reaches the desktop: a frame that shows the same
// picture as the one before is not drawn at all, and of a changed one only
// the areas where its requests differ from those before are drawn again,
// copied to the window's surface and shown. Exposing or resizing the
// window shows it all again. The window is drawn
// through SDL's window surface, without a renderer: on X11 that is a shared
// memory image (MIT-SHM) the X server copies from, with no GPU and no
// OpenGL, which costs least where there is no GPU and works all the same
// with one.
#pragma once
#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "live/sdl_context.h"
#include "services/live_backends.h"
#include "services/window.h"

namespace vyros {

class SdlWindow : public WindowBackend {
 public:
  // Opens the window hidden (it is shown when the guest creates its
  // window); throws DeviceUnavailable with one line.
  SdlWindow(std::shared_ptr<SdlContext> context, const WindowConfig& config, int scale);
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  void created(const std::string& title) override;
  void presented(const Frame& frame, const Frame* before, const Deadline& deadline) override;
  void content_size(int32_t& w, int32_t& h) const override;
  void titled(const std::string& title) override;
  void warp_mouse(int32_t x, int32_t y) override;
  void show_cursor(bool visible) override;
  // Pixels of the desktop window per pixel of the content.
  int scale() const { return scale_; }

  // Shows the whole content again (after the desktop exposed or resized it).
  void show();
  const RepaintCounts& repaints() const { return repaints_; }
  SDL_Window* sdl_window() const { return window_; }

 private:
  // Copies these areas of the content to the window's surface, scaled, and
  // has the desktop show them.
  void put(const std::vector<Area>& areas);
  void show_all();

  std::shared_ptr<SdlContext> context_;
  int scale_;
  Rasteriser rasteriser_;
  SDL_Window* window_ = nullptr;
  Image content_;          // what the window shows, at the content size
  bool complete_ = false;  // content_ is the picture of the last frame
  RepaintCounts repaints_;
};

}  // namespace vyros
