#include "services/window.h"

#include <fcntl.h>

#include <stdexcept>

#include <vyros/abi.h>

#include "bounded_read.h"
#include "core/kernel.h"
#include "services/files.h"
#include "services/font.h"
#include "services/gui_records.h"

namespace vyros {

WindowSystem::WindowSystem(WindowConfig config, std::unique_ptr<WindowBackend> backend)
    : config_(std::move(config)), backend_(std::move(backend)) {
  if (!backend_) backend_ = std::make_unique<HeadlessWindow>(config_.width, config_.height);
}

int32_t WindowSystem::create(const std::string& title, const std::string& help) {
  if (created_) return kWindowExists;
  created_ = true;
  title_ = title;
  help_ = help;
  backend_->created(title);
  return kHandle;
}

int32_t WindowSystem::begin(int32_t handle) {
  if (!valid(handle)) return kWindowBadHandle;
  pending_.clear();
  pending_pixels_ = 0;
  return 0;
}

namespace {

uint64_t pixels_of(const DrawRequest& r) { return r.pixels ? r.pixels->size() / 3 : 0; }

}  // namespace

int32_t WindowSystem::add(int32_t handle, DrawRequest request) {
  if (!valid(handle)) return kWindowBadHandle;
  if (pending_.size() >= kMaxFrameRequests) return kWindowFrameFull;
  uint64_t pixels = pixels_of(request);
  if (pending_pixels_ + pixels > kMaxFramePixels) return kWindowFrameFull;
  pending_pixels_ += pixels;
  pending_.push_back(std::move(request));
  return 0;
}

int32_t WindowSystem::present(int32_t handle, uint64_t now_us, const Deadline& deadline) {
  if (!valid(handle)) return kWindowBadHandle;
  Frame frame{now_us, std::move(pending_)};
  backend_->content_size(frame.width, frame.height);
  backend_->presented(frame, last_frame(), deadline);
  take_kept_pictures(now_us, deadline);
  add_to_picture(std::move(frame), deadline);
  pending_.clear();
  pending_pixels_ = 0;
  ++frames_presented_;
  return 0;
}

// A picture asked for at an earlier time is the one shown until now; it is
// drawn once for all the times it was asked for.
void WindowSystem::take_kept_pictures(uint64_t now_us, const Deadline& deadline) {
  std::shared_ptr<const Image> shown;
  std::string failure;
  for (KeptPicture& k : kept_) {
    if (k.taken || k.time_us >= now_us) continue;
    k.taken = true;
    if (frames_presented_ == 0) {
      if (sink_) sink_(k.time_us, nullptr, "");
      continue;
    }
    k.presented = true;
    if (!shown && failure.empty()) {
      try {
        std::optional<Image> image = draw(current_, current_.frames.size(), deadline);
        if (image)
          shown = std::make_shared<const Image>(std::move(*image));
        else
          failure = "the time limit ended the run before the picture at " +
                    std::to_string(k.time_us / 1000) + " ms was drawn";
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    k.image = shown;
    k.failure = failure;
    if (sink_) {
      sink_(k.time_us, shown.get(), failure);
      k.image.reset();
    }
  }
}

int32_t WindowSystem::content_size(int32_t handle, int32_t& w, int32_t& h) const {
  if (!valid(handle)) return kWindowBadHandle;
  switch (config_.size_query) {
    case WindowConfig::SizeQuery::Fails: return kWindowSizeFailed;
    case WindowConfig::SizeQuery::Zero: w = h = 0; return 0;
    case WindowConfig::SizeQuery::Normal: break;
  }
  backend_->content_size(w, h);
  return 0;
}

int32_t WindowSystem::set_continuous_redraw(int32_t handle, bool on) {
  if (!valid(handle)) return kWindowBadHandle;
  continuous_redraw_ = on;
  return 0;
}

int32_t WindowSystem::set_title(int32_t handle, const std::string& title) {
  if (!valid(handle)) return kWindowBadHandle;
  title_ = title;
  backend_->titled(title);
  return 0;
}

int32_t WindowSystem::warp_mouse(int32_t handle, int32_t x, int32_t y) {
  if (!valid(handle)) return kWindowBadHandle;
  ++pointer_.warps;
  pointer_.x = x;
  pointer_.y = y;
  backend_->warp_mouse(x, y);
  return 0;
}

int32_t WindowSystem::set_cursor_visible(int32_t handle, bool visible) {
  if (!valid(handle)) return kWindowBadHandle;
  pointer_.visible = visible;
  backend_->show_cursor(visible);
  return 0;
}

// The file is read whole, at most kMaxFontFileBytes of it, and only when it
// is a regular file: a FIFO or a device is refused without waiting on it.
int32_t WindowSystem::load_font(const std::filesystem::path& host_path, int32_t pixels) {
  if (pixels < abi::kMinFontPixels || pixels > abi::kMaxFontPixels) return kWindowBadArgument;
  if (fonts_.size() >= size_t(abi::kMaxFonts)) return -VYROS_EMFILE;
  std::vector<uint8_t> bytes;
  switch (read_at_most(host_path, abi::kMaxFontFileBytes, bytes)) {
    case BoundedRead::Ok: break;
    case BoundedRead::CannotOpen:
      return std::filesystem::exists(host_path) ? -VYROS_EACCES : -VYROS_ENOENT;
    case BoundedRead::CannotRead: return -VYROS_EIO;
    case BoundedRead::TooLarge: return -VYROS_EFBIG;
    case BoundedRead::NotAFile: return kWindowBadArgument;
  }
  uint64_t loaded = bytes.size();
  for (const auto& f : fonts_) loaded += f->file_bytes();
  if (loaded > abi::kMaxLoadedFontBytes) return -VYROS_ENOMEM;
  try {
    fonts_.push_back(std::make_shared<const Font>(std::move(bytes), pixels));
  } catch (const std::runtime_error&) {
    return kWindowBadArgument;  // not a font FreeType reads, or not at that size
  }
  return int32_t(fonts_.size());
}

int32_t WindowSystem::set_font(int32_t handle, int32_t font) {
  if (!valid(handle)) return kWindowBadHandle;
  if (font != 0 && !this->font(font)) return kWindowBadHandle;
  text_font_ = font;
  return 0;
}

std::shared_ptr<const Font> WindowSystem::font(int32_t font) const {
  if (font == 0) {
    try {
      return rasteriser().font();
    } catch (const std::runtime_error&) {
      return nullptr;
    }
  }
  if (font < 0 || size_t(font) > fonts_.size()) return nullptr;
  return fonts_[size_t(font) - 1];
}

// The fonts go with the process; frames that use them keep them.
void WindowSystem::close() {
  created_ = false;
  continuous_redraw_ = false;
  pending_.clear();
  pending_pixels_ = 0;
  fonts_.clear();
  text_font_ = 0;
}

const Frame* WindowSystem::last_frame() const {
  return current_.frames.empty() ? nullptr : &current_.frames.back();
}

void WindowSystem::keep_picture_at(uint64_t time_us) {
  KeptPicture k;
  k.time_us = time_us;
  kept_.push_back(std::move(k));
}

// Made at the first use, so a missing font matters only once something has to be drawn.
Rasteriser& WindowSystem::rasteriser() const {
  if (!rasteriser_)
    rasteriser_ = std::make_unique<Rasteriser>(config_.font_path, config_.font_pixels);
  return *rasteriser_;
}

namespace {

bool has_clear(const Frame& f) {
  for (const auto& r : f.requests)
    if (r.kind == DrawRequest::Kind::Clear) return true;
  return false;
}

uint64_t frame_pixels(const Frame& f) {
  uint64_t n = 0;
  for (const auto& r : f.requests) n += pixels_of(r);
  return n;
}

}  // namespace

// Content persists between frames: a frame that clears starts the picture
// anew, and one drawn over it without a clear joins it.
void WindowSystem::add_to_picture(Frame frame, const Deadline& deadline) {
  if (has_clear(frame)) current_ = Picture{};
  current_.requests += frame.requests.size();
  current_.pixels += frame_pixels(frame);
  current_.frames.push_back(std::move(frame));
  bool full = current_.requests > kMaxPictureRequests || current_.pixels > kMaxPicturePixels;
  if (!full || current_.frames.size() < 2) return;
  // Flatten everything but the latest frame, which last_frame() still shows.
  // Without a font nothing can be rendered anyway (saving a PNG reports
  // it), so the older frames go all the same. When the run's time limit
  // comes first, they stay as they are: the run is over.
  size_t older = current_.frames.size() - 1;
  try {
    std::optional<Image> base = draw(current_, older, deadline);
    if (!base) return;
    current_.base = std::make_shared<const Image>(std::move(*base));
  } catch (const std::exception&) {
    current_.base.reset();
  }
  current_.frames.erase(current_.frames.begin(), current_.frames.begin() + long(older));
  current_.requests = current_.frames.back().requests.size();
  current_.pixels = frame_pixels(current_.frames.back());
}

// Draws the first frames of the picture over its base, or over black when there is none. Gives
// nothing if the deadline cuts it short, and throws if the font cannot be loaded.
std::optional<Image> WindowSystem::draw(const Picture& picture, size_t frames,
                                        const Deadline& deadline) const {
  // A live window may have been resized: the size of the last frame drawn.
  Image image = picture.base ? *picture.base
                : frames > 0
                    ? Image(picture.frames[frames - 1].width, picture.frames[frames - 1].height)
                    : Image(config_.width, config_.height);
  for (size_t i = 0; i < frames; ++i) {
    const std::vector<DrawRequest>& requests = picture.frames[i].requests;
    // Skipping an empty frame also avoids loading the font for it.
    if (!requests.empty() && !rasteriser().draw_all(image, requests, deadline)) return std::nullopt;
  }
  return image;
}

// Dereferences unchecked: it counts on draw() giving an image when no deadline is passed.
Image WindowSystem::render_last() const { return *draw(current_, current_.frames.size()); }

std::optional<Image> WindowSystem::render_at(uint64_t time_us) const {
  for (const KeptPicture& k : kept_) {
    if (k.time_us != time_us) continue;
    // Not taken: no frame has come since that time, so it is the picture now.
    if (!k.taken) return frames_presented_ ? std::optional<Image>(render_last()) : std::nullopt;
    if (sink_) throw std::logic_error("that picture went to the sink");
    if (!k.presented) return std::nullopt;
    if (!k.image) throw std::runtime_error(k.failure);
    return *k.image;
  }
  throw std::logic_error("no picture was kept for that time");
}

namespace {

constexpr uint32_t kMaxText = 4096;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// A request of kind at (x, y) in color: what every drawing record starts with.
DrawRequest request_at(DrawRequest::Kind kind, int32_t x, int32_t y, uint32_t color) {
  DrawRequest r;
  r.kind = kind;
  r.x = x;
  r.y = y;
  r.color = color & abi::kColorMask;
  return r;
}

DrawRequest read_rect(const GuestMemory& m, uint32_t addr, DrawRequest::Kind kind) {
  gui_rect rect = read_record<gui_rect>(m, addr);  // a bad pointer throws: -14
  DrawRequest r = request_at(kind, rect.x, rect.y, rect.color);
  r.w = rect.w;
  r.h = rect.h;
  return r;
}

DrawRequest text_request(int32_t x, int32_t y, uint32_t color) {
  return request_at(DrawRequest::Kind::Text, x, y, color);
}

DrawRequest read_line(const GuestMemory& m, uint32_t addr) {
  gui_line line = read_record<gui_line>(m, addr);
  DrawRequest r = request_at(DrawRequest::Kind::Line, line.x0, line.y0, line.color);
  r.x1 = line.x1;
  r.y1 = line.y1;
  return r;
}

DrawRequest char_request(int32_t x, int32_t y, uint32_t color, uint32_t code) {
  DrawRequest r = request_at(DrawRequest::Kind::Char, x, y, color);
  r.code = code;
  return r;
}

DrawRequest read_icon(const GuestMemory& m, uint32_t addr) {
  gui_icon icon = read_record<gui_icon>(m, addr);
  DrawRequest r = request_at(DrawRequest::Kind::Icon, icon.x, icon.y, icon.color);
  std::vector<uint8_t> bits = m.read(icon.bitmap, abi::kIconBytes);
  std::copy(bits.begin(), bits.end(), r.bitmap.begin());
  return r;
}

uint32_t rgb_of_565(uint16_t p) {
  uint32_t r = p >> 11 & 0x1F, g = p >> 5 & 0x3F, b = p & 0x1F;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// Only the rows and columns that fall inside the content area as it is now
// are read from the guest, and kept as RGB: a blit costs what it shows.
// -22 for a size past the limit or rows that overlap, -14 when a row that
// shows is not all in the guest's memory.
int32_t add_blit(WindowSystem& w, int32_t handle, const GuestMemory& m, uint32_t addr) {
  gui_blit b = read_record<gui_blit>(m, addr);
  if (b.w > abi::kMaxBlitSide || b.h > abi::kMaxBlitSide) return kWindowBadArgument;
  if (b.w <= 0 || b.h <= 0) return 0;
  if (b.stride < uint32_t(b.w) * 2) return kWindowBadArgument;
  int32_t width = 0, height = 0;
  if (w.content_size(handle, width, height) < 0) return kWindowBadHandle;
  int64_t x0 = std::max<int64_t>(b.x, 0), y0 = std::max<int64_t>(b.y, 0);
  int64_t x1 = std::min<int64_t>(int64_t(b.x) + b.w, width);
  int64_t y1 = std::min<int64_t>(int64_t(b.y) + b.h, height);
  if (x0 >= x1 || y0 >= y1) return 0;
  DrawRequest r;
  r.kind = DrawRequest::Kind::Blit;
  r.x = int32_t(x0);
  r.y = int32_t(y0);
  r.w = int32_t(x1 - x0);
  r.h = int32_t(y1 - y0);
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(r.w) * size_t(r.h) * 3);
  uint8_t* out = pixels->data();
  for (int64_t row = y0; row < y1; ++row) {
    uint64_t at = uint64_t(b.pixels) + uint64_t(row - b.y) * b.stride + uint64_t(x0 - b.x) * 2;
    if (at + uint64_t(r.w) * 2 > uint64_t(UINT32_MAX) + 1) return -VYROS_EFAULT;
    std::vector<uint8_t> bytes = m.read(uint32_t(at), uint32_t(r.w) * 2);
    for (size_t i = 0; i < bytes.size(); i += 2, out += 3) {
      uint32_t c = rgb_of_565(uint16_t(bytes[i] | bytes[i + 1] << 8));
      out[0] = uint8_t(c >> 16), out[1] = uint8_t(c >> 8), out[2] = uint8_t(c);
    }
  }
  r.pixels = std::move(pixels);
  return w.add(handle, std::move(r));
}

// A text or character in a font by handle: -9 for one not loaded.
int32_t add_in_font(WindowSystem& w, int32_t handle, DrawRequest r, int32_t font) {
  if (font != 0) {
    r.font = w.font(font);
    if (!r.font) return kWindowBadHandle;
  }
  return w.add(handle, std::move(r));
}

int32_t add_char(WindowSystem& w, int32_t handle, DrawRequest r, int32_t font) {
  if (r.code > kMaxCodePoint) return kWindowBadArgument;
  return add_in_font(w, handle, std::move(r), font);
}

int32_t font_metrics(WindowSystem& w, GuestMemory& m, uint32_t addr) {
  gui_font_metrics record = read_record<gui_font_metrics>(m, addr);
  std::shared_ptr<const Font> font = w.font(record.font);
  if (!font) return record.font == 0 ? kWindowSizeFailed : kWindowBadHandle;
  Font::Metrics f = font->metrics();
  record.ascent = f.ascent;
  record.descent = f.descent;
  record.line_height = f.line_height;
  record.average_advance = f.average_advance;
  write_record(m, addr, record);
  return 0;
}

int32_t load_font(WindowSystem& w, Kernel& k, const SyscallArgs& a) {
  FilesService* files = k.find_service<FilesService>();
  if (!files) return -VYROS_ENOENT;
  int fd = files->open_host(k.memory().read_cstr(a.slot[0], kMaxText), O_RDONLY);
  if (fd == -ENXIO) return kWindowBadArgument;  // a FIFO or a device
  if (fd < 0) return fd;
  HostFd held(fd);
  // The file as the root's resolver opened it, never its name again.
  return w.load_font("/proc/self/fd/" + std::to_string(fd), a.sarg(1));
}

// A call on a window: -9 for a handle that is not one, before its record
// is looked at.
template <typename Fn> SyscallEntry on_window(uint32_t nr, WindowSystem* w, Fn fn) {
  return {nr, [w, fn](Kernel& k, const SyscallArgs& a) {
            if (!w->valid(a.sarg(0))) return kWindowBadHandle;
            return fn(k, a);
          }};
}

}  // namespace

std::vector<SyscallEntry> WindowService::calls() {
  WindowSystem* w = window_.get();
  using Kind = DrawRequest::Kind;
  return {
      {abi::call::gui_create,
       [w](Kernel& k, const SyscallArgs& a) {
         return w->create(k.memory().read_cstr(a.slot[0], kMaxText),
                          k.memory().read_cstr(a.slot[1], kMaxText));
       }},
      on_window(abi::call::gui_set_title, w,
                [w](Kernel& k, const SyscallArgs& a) {
                  return w->set_title(a.sarg(0), k.memory().read_cstr(a.slot[1], kMaxText));
                }),
      {abi::call::gui_begin, [w](Kernel&, const SyscallArgs& a) { return w->begin(a.sarg(0)); }},
      on_window(abi::call::gui_clear, w,
                [w](Kernel& k, const SyscallArgs& a) {
                  DrawRequest r;
                  r.kind = Kind::Clear;
                  r.color = k.memory().read_u32(a.slot[1]) & abi::kColorMask;
                  return w->add(a.sarg(0), r);
                }),
      on_window(abi::call::gui_fill_rect, w,
                [w](Kernel& k, const SyscallArgs& a) {
                  return w->add(a.sarg(0), read_rect(k.memory(), a.slot[1], Kind::FillRect));
                }),
      on_window(abi::call::gui_draw_text, w,
                [w](Kernel& k, const SyscallArgs& a) {
                  gui_text t = read_record<gui_text>(k.memory(), a.slot[1]);
                  DrawRequest r = text_request(t.x, t.y, t.color);
                  r.text = k.memory().read_cstr(t.text, kMaxText);
                  return add_in_font(*w, a.sarg(0), std::move(r), w->text_font());
                }),
      {abi::call::gui_present,
       [w](Kernel& k, const SyscallArgs& a) {
         return w->present(a.sarg(0), k.clock().now_us(), k.clock().deadline());
       }},
      on_window(abi::call::gui_draw_line, w,
                [w](Kernel& k, const SyscallArgs& a) {
                  return w->add(a.sarg(0), read_line(k.memory(), a.slot[1]));
                }),
      {abi::call::gui_get_content_size,
       [w](Kernel& k, const SyscallArgs& a) {
         int32_t width = 0, height = 0;
         int32_t result = w->content_size(a.sarg(0), width, height);
         if (result < 0) return result;
         write_record(k.memory(), a.slot[1], gui_size{width, height});  // both words or neither
         return result;
       }},
      {abi::call::gui_set_font,
       [w](Kernel&, const SyscallArgs& a) { return w->set_font(a.sarg(0), a.sarg(1)); }},
      {abi::call::gui_set_continuous_redraw,
       [w](Kernel&, const SyscallArgs& a) {
         return w->set_continuous_redraw(a.sarg(0), a.slot[1] != 0);
       }},
      on_window(abi::call::gui_blit_rgb565, w,
                [w](Kernel& k, const SyscallArgs& a) {
                  return add_blit(*w, a.sarg(0), k.memory(), a.slot[1]);
                }),
      on_window(abi::call::gui_draw_icon, w,
                [w](Kernel& k, const SyscallArgs& a) {
                  return w->add(a.sarg(0), read_icon(k.memory(), a.slot[1]));
                }),
      on_window(abi::call::gui_outline_rect, w,
                [w](Kernel& k, const SyscallArgs& a) {
                  return w->add(a.sarg(0), read_rect(k.memory(), a.slot[1], Kind::Outline));
                }),
      on_window(abi::call::gui_draw_char, w,
                [w](Kernel& k, const SyscallArgs& a) {
                  gui_char c = read_record<gui_char>(k.memory(), a.slot[1]);
                  return add_char(*w, a.sarg(0), char_request(c.x, c.y, c.color, c.code), 0);
                }),
      on_window(
          abi::call::gui_get_font_metrics, w,
          [w](Kernel& k, const SyscallArgs& a) { return font_metrics(*w, k.memory(), a.slot[1]); }),
      {abi::call::gui_warp_mouse,
       [w](Kernel&, const SyscallArgs& a) {
         return w->warp_mouse(a.sarg(0), a.sarg(1), a.sarg(2));
       }},
      {abi::call::gui_set_cursor_visible,
       [w](Kernel&, const SyscallArgs& a) {
         return w->set_cursor_visible(a.sarg(0), a.slot[1] != 0);
       }},
      {abi::call::gui_load_font,
       [w](Kernel& k, const SyscallArgs& a) { return load_font(*w, k, a); }},
      on_window(abi::call::gui_draw_text_font, w,
                [w](Kernel& k, const SyscallArgs& a) {
                  gui_text_font t = read_record<gui_text_font>(k.memory(), a.slot[1]);
                  DrawRequest r = text_request(t.x, t.y, t.color);
                  r.text = k.memory().read_cstr(t.text, kMaxText);
                  return add_in_font(*w, a.sarg(0), std::move(r), t.font);
                }),
      on_window(abi::call::gui_draw_char_font, w,
                [w](Kernel& k, const SyscallArgs& a) {
                  gui_char_font c = read_record<gui_char_font>(k.memory(), a.slot[1]);
                  return add_char(*w, a.sarg(0), char_request(c.x, c.y, c.color, c.code), c.font);
                }),
  };
}

}  // namespace vyros
