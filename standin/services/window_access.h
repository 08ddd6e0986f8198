// Which windows a process may draw in and poll: those it made, and those
// another process of its tree made that it attached to (gui_attach, call
// 17). Laid over the window and event calls of one process: a call on a
// window of another process that this one has not attached to gives -9,
// as for a handle that names no window.
#pragma once
#include <memory>
#include <set>

#include "core/service.h"

namespace vyros {

class WindowSystem;

class WindowAccessService : public Service {
 public:
  explicit WindowAccessService(std::shared_ptr<WindowSystem> window) : window_(std::move(window)) {}
  const char* name() const override { return "window access"; }
  std::vector<SyscallEntry> calls() override;
  // Wraps the window and event calls of k (added already) with the check.
  void guard(Kernel& k);

 private:
  std::shared_ptr<WindowSystem> window_;
  std::set<int32_t> mine_;  // made here or attached to
};

// Adds the service to k and guards its calls.
void add_window_access(Kernel& k, std::shared_ptr<WindowSystem> window);

}  // namespace vyros
