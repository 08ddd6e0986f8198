// Live window: a resizable desktop window that shows every frame the guest
// presents, drawn by the same rasteriser as the PNG output at the content
// size, and scaled up by a whole factor for high-density screens.
#pragma once
#include <SDL.h>

#include <memory>
#include <string>

#include "live/sdl_context.h"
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
  void presented(const Frame& frame) override;
  void content_size(int32_t& w, int32_t& h) const override;

  // Shows the content again (after the desktop exposed or resized it).
  void show();

 private:
  std::shared_ptr<SdlContext> context_;
  int scale_;
  Rasteriser rasteriser_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  Image content_;  // what the window shows, at the content size
};

}  // namespace vyros
