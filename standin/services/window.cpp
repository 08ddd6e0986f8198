#include "services/window.h"

#include <stdexcept>

#include <vyros/abi.h>

#include "core/kernel.h"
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
  return 0;
}

int32_t WindowSystem::add(int32_t handle, DrawRequest request) {
  if (!valid(handle)) return kWindowBadHandle;
  if (pending_.size() >= kMaxFrameRequests) return kWindowFrameFull;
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
    if (frames_presented_ == 0) continue;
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

void WindowSystem::close() {
  created_ = false;
  continuous_redraw_ = false;
  pending_.clear();
}

const Frame* WindowSystem::last_frame() const {
  return current_.frames.empty() ? nullptr : &current_.frames.back();
}

void WindowSystem::keep_picture_at(uint64_t time_us) {
  KeptPicture k;
  k.time_us = time_us;
  kept_.push_back(std::move(k));
}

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

}  // namespace

// Content persists between frames: a frame that clears starts the picture
// anew, and one drawn over it without a clear joins it.
void WindowSystem::add_to_picture(Frame frame, const Deadline& deadline) {
  if (has_clear(frame)) current_ = Picture{};
  current_.requests += frame.requests.size();
  current_.frames.push_back(std::move(frame));
  if (current_.requests <= kMaxPictureRequests || current_.frames.size() < 2) return;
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
}

std::optional<Image> WindowSystem::draw(const Picture& picture, size_t frames,
                                        const Deadline& deadline) const {
  // A live window may have been resized: the size of the last frame drawn.
  Image image = picture.base ? *picture.base
                : frames > 0
                    ? Image(picture.frames[frames - 1].width, picture.frames[frames - 1].height)
                    : Image(config_.width, config_.height);
  for (size_t i = 0; i < frames; ++i) {
    const std::vector<DrawRequest>& requests = picture.frames[i].requests;
    if (!requests.empty() && !rasteriser().draw_all(image, requests, deadline)) return std::nullopt;
  }
  return image;
}

Image WindowSystem::render_last() const { return *draw(current_, current_.frames.size()); }

std::optional<Image> WindowSystem::render_at(uint64_t time_us) const {
  for (const KeptPicture& k : kept_) {
    if (k.time_us != time_us) continue;
    // Not taken: no frame has come since that time, so it is the picture now.
    if (!k.taken) return frames_presented_ ? std::optional<Image>(render_last()) : std::nullopt;
    if (!k.presented) return std::nullopt;
    if (!k.image) throw std::runtime_error(k.failure);
    return *k.image;
  }
  throw std::logic_error("no picture was kept for that time");
}

namespace {

constexpr uint32_t kMaxText = 4096;

DrawRequest read_rect(const GuestMemory& m, uint32_t addr) {
  gui_rect rect = read_record<gui_rect>(m, addr);  // a bad pointer throws: -14
  DrawRequest r;
  r.kind = DrawRequest::Kind::FillRect;
  r.x = rect.x;
  r.y = rect.y;
  r.w = rect.w;
  r.h = rect.h;
  r.color = rect.color & abi::kColorMask;
  return r;
}

DrawRequest read_text(const GuestMemory& m, uint32_t addr) {
  gui_text text = read_record<gui_text>(m, addr);
  DrawRequest r;
  r.kind = DrawRequest::Kind::Text;
  r.x = text.x;
  r.y = text.y;
  r.color = text.color & abi::kColorMask;
  r.text = m.read_cstr(text.text, kMaxText);
  return r;
}

}  // namespace

std::vector<SyscallEntry> WindowService::calls() {
  WindowSystem* w = window_.get();
  auto zero = [](Kernel&, const SyscallArgs&) { return 0; };
  return {
      {abi::call::gui_create,
       [w](Kernel& k, const SyscallArgs& a) {
         return w->create(k.memory().read_cstr(a.slot[0], kMaxText),
                          k.memory().read_cstr(a.slot[1], kMaxText));
       }},
      {abi::call::gui_set_title, zero},
      {abi::call::gui_begin, [w](Kernel&, const SyscallArgs& a) { return w->begin(a.sarg(0)); }},
      {abi::call::gui_clear,
       [w](Kernel& k, const SyscallArgs& a) {
         if (!w->valid(a.sarg(0))) return kWindowBadHandle;
         DrawRequest r;
         r.kind = DrawRequest::Kind::Clear;
         r.color = k.memory().read_u32(a.slot[1]) & abi::kColorMask;
         return w->add(a.sarg(0), r);
       }},
      {abi::call::gui_fill_rect,
       [w](Kernel& k, const SyscallArgs& a) {
         if (!w->valid(a.sarg(0))) return kWindowBadHandle;
         return w->add(a.sarg(0), read_rect(k.memory(), a.slot[1]));
       }},
      {abi::call::gui_draw_text,
       [w](Kernel& k, const SyscallArgs& a) {
         if (!w->valid(a.sarg(0))) return kWindowBadHandle;
         return w->add(a.sarg(0), read_text(k.memory(), a.slot[1]));
       }},
      {abi::call::gui_present,
       [w](Kernel& k, const SyscallArgs& a) {
         return w->present(a.sarg(0), k.clock().now_us(), k.clock().deadline());
       }},
      {abi::call::gui_draw_line, zero},
      {abi::call::gui_get_content_size,
       [w](Kernel& k, const SyscallArgs& a) {
         int32_t width = 0, height = 0;
         int32_t result = w->content_size(a.sarg(0), width, height);
         if (result < 0) return result;
         write_record(k.memory(), a.slot[1], gui_size{width, height});  // both words or neither
         return result;
       }},
      {abi::call::gui_set_font, zero},
      {abi::call::gui_set_continuous_redraw,
       [w](Kernel&, const SyscallArgs& a) {
         return w->set_continuous_redraw(a.sarg(0), a.slot[1] != 0);
       }},
      {abi::call::gui_blit_rgb565, zero},
      {abi::call::gui_draw_icon, zero},
      {abi::call::gui_outline_rect, zero},
      {abi::call::gui_draw_char, zero},
      {abi::call::gui_get_font_metrics, zero},
      {abi::call::gui_warp_mouse, zero},
      {abi::call::gui_set_cursor_visible, zero},
      {abi::call::gui_load_font, zero},
      {abi::call::gui_draw_text_font, zero},
      {abi::call::gui_draw_char_font, zero},
  };
}

}  // namespace vyros
