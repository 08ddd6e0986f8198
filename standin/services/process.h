// Process calls: exit ends the process; spawn and spawn_ex start a child in
// the process tree (core/process_tree.h), with the descriptors the caller
// chose (fd_set_stdio, fd_set_inherit, or spawn_ex's own); waitpid takes a
// child's exit status, waiting for it while others run. A kernel outside a
// tree has no children: spawn gives -38 there.
#pragma once
#include <array>
#include <cstdint>

#include "core/service.h"

namespace vyros {

class ProcessService : public Service {
 public:
  const char* name() const override { return "process"; }
  std::vector<SyscallEntry> calls() override;

 private:
  struct Spawn {
    uint32_t path = 0, argv = 0;
    int32_t argc = 0;
    std::array<int32_t, 3> stdio = {-1, -1, -1};
    bool inherit = false;
  };
  int32_t spawn(Kernel& k, const Spawn& s);
  int32_t sys_spawn(Kernel& k, const SyscallArgs& a);
  int32_t sys_spawn_ex(Kernel& k, const SyscallArgs& a);
  int32_t sys_waitpid(Kernel& k, const SyscallArgs& a);
  int32_t sys_fd_set_stdio(Kernel& k, const SyscallArgs& a);
  int32_t sys_fd_set_inherit(Kernel& k, const SyscallArgs& a);

  // What every later spawn of this process passes on.
  std::array<int32_t, 3> stdio_ = {-1, -1, -1};
  bool inherit_ = false;
};

}  // namespace vyros
