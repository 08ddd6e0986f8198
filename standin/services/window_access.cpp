#include "window_access.h"

#include "core/kernel.h"
#include "services/window.h"

namespace vyros {
namespace {

// The calls whose first slot is a window handle.
constexpr uint32_t kHandleCalls[] = {
    abi::call::gui_set_title,      abi::call::gui_begin,
    abi::call::gui_clear,          abi::call::gui_fill_rect,
    abi::call::gui_draw_text,      abi::call::gui_present,
    abi::call::gui_poll_event,     abi::call::gui_wait_event,
    abi::call::gui_draw_line,      abi::call::gui_get_content_size,
    abi::call::gui_set_font,       abi::call::gui_set_continuous_redraw,
    abi::call::gui_blit_rgb565,    abi::call::gui_draw_icon,
    abi::call::gui_outline_rect,   abi::call::gui_draw_char,
    abi::call::gui_warp_mouse,     abi::call::gui_set_cursor_visible,
    abi::call::gui_draw_text_font, abi::call::gui_draw_char_font,
};

}  // namespace

std::vector<SyscallEntry> WindowAccessService::calls() {
  return {{abi::call::gui_attach, [this](Kernel&, const SyscallArgs& a) -> int32_t {
             if (!window_->valid(a.sarg(0))) return kWindowBadHandle;
             mine_.insert(a.sarg(0));
             return 0;
           }}};
}

void WindowAccessService::guard(Kernel& k) {
  for (uint32_t nr : kHandleCalls) {
    const SyscallEntry* e = k.handler(nr);
    if (!e) continue;
    SyscallFn inner = e->fn;
    k.override_call(
        nr,
        [this, inner, nr](Kernel& kk, const SyscallArgs& a) {
          if (window_->valid(a.sarg(0)) && !mine_.count(a.sarg(0))) return kWindowBadHandle;
          int32_t r = inner(kk, a);
          if (nr == abi::call::gui_wait_event) kk.yield();  // others run after a wait
          return r;
        },
        e->name);
  }
  if (const SyscallEntry* e = k.handler(abi::call::gui_create)) {
    SyscallFn inner = e->fn;
    k.override_call(
        abi::call::gui_create,
        [this, inner](Kernel& kk, const SyscallArgs& a) {
          int32_t h = inner(kk, a);
          if (h >= 0) mine_.insert(h);
          return h;
        },
        e->name);
  }
}

void add_window_access(Kernel& k, std::shared_ptr<WindowSystem> window) {
  auto access = std::make_unique<WindowAccessService>(std::move(window));
  WindowAccessService* guarded = access.get();
  k.add_service(std::move(access));
  guarded->guard(k);
}

}  // namespace vyros
