// The stand-in's window system: one window per process, whose frames (the
// draw requests between begin and present) are recorded with the time they
// were presented and can be rasterised afterwards. The window's rules as the
// guest sees them (handles, one window, the content-size query) are kept
// here; what shows the frames and where the content size comes from is its
// back end: none but the configured size (headless) or a desktop window.
// Only what an output can still need is kept: the picture as it stands (the
// frames since the last one that clears) and the pictures at the times
// asked for beforehand.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vyros/abi.h>

#include "core/service.h"
#include "services/raster.h"

namespace vyros {

struct WindowConfig {
  int width = 920, height = 560;  // content size of the window
  enum class SizeQuery { Normal, Fails, Zero };
  SizeQuery size_query = SizeQuery::Normal;  // how call 19 answers
  std::string font_path = kDefaultFontPath;
  int font_pixels = kDefaultFontPixels;
};

constexpr int32_t kWindowBadHandle = -VYROS_EBADF;
constexpr int32_t kWindowExists = -VYROS_EEXIST;
constexpr int32_t kWindowSizeFailed = -VYROS_EIO;
constexpr int32_t kWindowFrameFull = -VYROS_ENOMEM;  // a frame holds kMaxFrameRequests at most
constexpr int32_t kWindowBadArgument = -VYROS_EINVAL;

struct Frame {
  uint64_t time_us = 0;  // when it was presented
  std::vector<DrawRequest> requests;
  int width = 0, height = 0;  // content size when it was presented
};

// What shows the window: told of its creation and of every frame presented,
// and asked for its content size.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual void created(const std::string& title) = 0;
  // before: the frame presented before it (null for the first). Drawing
  // the frame ends at the deadline.
  virtual void presented(const Frame& frame, const Frame* before, const Deadline& deadline) = 0;
  virtual void content_size(int32_t& w, int32_t& h) const = 0;
  virtual void titled(const std::string& title) = 0;
  // The pointer to (x, y) of the content area; the pointer shown or hidden
  // over the window.
  virtual void warp_mouse(int32_t x, int32_t y) = 0;
  virtual void show_cursor(bool visible) = 0;
};

// The headless back end: shows nothing; its content size is fixed.
class HeadlessWindow : public WindowBackend {
 public:
  HeadlessWindow(int width, int height) : width_(width), height_(height) {}
  void created(const std::string&) override {}
  void presented(const Frame&, const Frame*, const Deadline&) override {}
  void content_size(int32_t& w, int32_t& h) const override { w = width_, h = height_; }
  void titled(const std::string&) override {}
  void warp_mouse(int32_t, int32_t) override {}
  void show_cursor(bool) override {}

 private:
  int width_, height_;
};

class WindowSystem {
 public:
  static constexpr size_t kMaxFrameRequests = 16384;
  // Frames drawn over one another without a clear are flattened into an
  // image beyond this many requests, so the picture stays bounded.
  static constexpr size_t kMaxPictureRequests = 16384;
  // The blits' pixels a frame may hold, and the picture before it is
  // flattened likewise.
  static constexpr uint64_t kMaxFramePixels = 1u << 24;
  static constexpr uint64_t kMaxPicturePixels = 1u << 24;

  // Without a back end the window is headless at the configured size.
  explicit WindowSystem(WindowConfig config = {}, std::unique_ptr<WindowBackend> backend = nullptr);

  int32_t create(const std::string& title, const std::string& help);
  bool valid(int32_t handle) const { return created_ && handle == kHandle; }
  int32_t begin(int32_t handle);
  int32_t add(int32_t handle, DrawRequest request);
  // Drawing that the frame needs now (on the desktop, and for the pictures
  // kept for render_at) ends at the deadline.
  int32_t present(int32_t handle, uint64_t now_us, const Deadline& deadline = std::nullopt);
  // Stores the content size in w, h; leaves them alone when the query fails.
  int32_t content_size(int32_t handle, int32_t& w, int32_t& h) const;
  int32_t set_continuous_redraw(int32_t handle, bool on);
  int32_t set_title(int32_t handle, const std::string& title);
  // The pointer's place and whether it shows: told to the desktop live,
  // recorded always.
  int32_t warp_mouse(int32_t handle, int32_t x, int32_t y);
  int32_t set_cursor_visible(int32_t handle, bool visible);

  // Fonts: a handle (1 to kMaxFonts) for a font file on the host at a pixel
  // size, or a negative errno; the font of gui_draw_text; the font of a
  // handle (0 the default, null for one not loaded, or when the default
  // font cannot be had).
  int32_t load_font(const std::filesystem::path& host_path, int32_t pixels);
  int32_t set_font(int32_t handle, int32_t font);
  int32_t text_font() const { return text_font_; }
  std::shared_ptr<const Font> font(int32_t font) const;
  // The process that owns the window has ended: the window is gone, the
  // next process may create one. What it showed stays the picture.
  void close();

  const WindowConfig& config() const { return config_; }
  bool created() const { return created_; }
  const std::string& title() const { return title_; }
  const std::string& help() const { return help_; }
  bool continuous_redraw() const { return continuous_redraw_; }
  struct Pointer {
    uint64_t warps = 0;    // how often it was moved
    int32_t x = 0, y = 0;  // where it was moved last
    bool visible = true;
  };
  const Pointer& pointer() const { return pointer_; }
  uint64_t frames_presented() const { return frames_presented_; }
  // The latest frame presented; null before the first.
  const Frame* last_frame() const;

  // Keeps the picture shown at time_us (that of the last frame presented
  // at or before it) for render_at; asked before the frames come. It is
  // drawn as soon as a later frame replaces it, and kept as pixels.
  void keep_picture_at(uint64_t time_us);
  // With a sink, a kept picture goes to it the moment it is taken and is
  // not kept: shown is what was drawn, null when no frame had been
  // presented by then or when it could not be drawn (failure says why).
  // render_at gives only the pictures not taken yet.
  using PictureSink =
      std::function<void(uint64_t time_us, const Image* shown, const std::string& failure)>;
  void set_picture_sink(PictureSink sink) { sink_ = std::move(sink); }
  // The window's content now, blank before the first frame.
  Image render_last() const;
  // The content at a time passed to keep_picture_at (std::logic_error for
  // any other); nullopt when no frame had been presented by then. Throws
  // std::runtime_error when it could not be drawn (no font, or the run's
  // time limit came first).
  std::optional<Image> render_at(uint64_t time_us) const;

 private:
  static constexpr int32_t kHandle = 1;
  // What the window shows: a flattened image (or blank) with the frames
  // drawn on it since.
  struct Picture {
    std::shared_ptr<const Image> base;
    std::vector<Frame> frames;
    size_t requests = 0;
    uint64_t pixels = 0;  // of the blits in frames
  };
  struct KeptPicture {
    uint64_t time_us = 0;
    bool taken = false;                  // a later frame has come since
    bool presented = false;              // a frame had been presented by then
    std::shared_ptr<const Image> image;  // what was shown, once taken
    std::string failure;                 // why it could not be drawn
  };
  Rasteriser& rasteriser() const;
  // The picture's base with its first `frames` frames drawn on it; nullopt
  // when the deadline came first.
  std::optional<Image> draw(const Picture& picture, size_t frames,
                            const Deadline& deadline = std::nullopt) const;
  void take_kept_pictures(uint64_t now_us, const Deadline& deadline);
  void add_to_picture(Frame frame, const Deadline& deadline);

  WindowConfig config_;
  std::unique_ptr<WindowBackend> backend_;
  bool created_ = false;
  bool continuous_redraw_ = false;
  Pointer pointer_;
  std::vector<std::shared_ptr<const Font>> fonts_;  // handle n at n - 1
  int32_t text_font_ = 0;
  uint64_t pending_pixels_ = 0;
  std::string title_, help_;
  std::vector<DrawRequest> pending_;
  Picture current_;
  uint64_t frames_presented_ = 0;
  std::vector<KeptPicture> kept_;
  PictureSink sink_;
  mutable std::unique_ptr<Rasteriser> rasteriser_;  // made on first render
};

// Calls 8 to 24 and 105 to 139 of the window system, except the event calls.
class WindowService : public Service {
 public:
  explicit WindowService(std::shared_ptr<WindowSystem> window) : window_(std::move(window)) {}
  const char* name() const override { return "window"; }
  std::vector<SyscallEntry> calls() override;

 private:
  std::shared_ptr<WindowSystem> window_;
};

}  // namespace vyros
