#include "process.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/process_tree.h"
#include "services/files.h"

namespace vyros {
namespace {

constexpr int32_t kEBADF = -VYROS_EBADF, kENOEXEC = -VYROS_ENOEXEC, kECHILD = -VYROS_ECHILD,
                  kEINVAL = -VYROS_EINVAL;
constexpr uint32_t kMaxArgument = 4096;
constexpr int32_t kMaxArguments = 4096;
constexpr int32_t kNoWait = 1;  // waitpid's option: return 0 at once when no child has ended

int32_t sys_exit(Kernel& k, const SyscallArgs& a) {
  k.request_exit(a.sarg(0));
  return 0;
}

uint32_t word_at(const GuestMemory& m, uint32_t addr) {
  std::vector<uint8_t> b = m.read(addr, 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The argument vector; a bad pointer throws (-14).
std::vector<std::string> arguments(const GuestMemory& m, uint32_t argv, int32_t argc) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < argc; ++i)
    out.push_back(m.read_cstr(word_at(m, argv + uint32_t(i) * 4), kMaxArgument));
  return out;
}

}  // namespace

std::vector<SyscallEntry> ProcessService::calls() {
  auto bind = [this](int32_t (ProcessService::*m)(Kernel&, const SyscallArgs&)) {
    return [this, m](Kernel& k, const SyscallArgs& a) { return (this->*m)(k, a); };
  };
  return {
      {abi::call::exit, sys_exit},
      {abi::call::spawn, bind(&ProcessService::sys_spawn)},
      {abi::call::spawn_ex, bind(&ProcessService::sys_spawn_ex)},
      {abi::call::waitpid, bind(&ProcessService::sys_waitpid)},
      {abi::call::fd_set_stdio, bind(&ProcessService::sys_fd_set_stdio)},
      {abi::call::fd_set_inherit, bind(&ProcessService::sys_fd_set_inherit)},
  };
}

int32_t ProcessService::spawn(Kernel& k, const Spawn& s) {
  ProcessTree* tree = k.tree();
  auto* files = k.find_service<FilesService>();
  if (!tree || !files) return kENOSYS;
  if (s.argc < 0 || s.argc > kMaxArguments) return kEINVAL;
  for (int32_t fd : s.stdio)
    if (fd < -1 || (fd >= 0 && !files->descriptors().is_open(fd))) return kEBADF;
  // The program is opened through the root's resolver and loaded from
  // that descriptor, so no link put in its path meanwhile is followed.
  int fd = files->open_guest(k, s.path, O_RDONLY);
  if (fd < 0) return fd == -ENXIO ? kENOEXEC : fd;  // a FIFO or device: refused at once
  HostFd program(fd);
  struct stat st;
  if (::fstat(program.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kENOEXEC;
  std::string image = "/proc/self/fd/" + std::to_string(program.get());
  std::vector<std::string> argv = arguments(k.memory(), s.argv, s.argc);
  try {
    int32_t pid = tree->spawn(k.pid(), [&](Kernel& child) {
      if (auto* child_files = child.find_service<FilesService>())
        child_files->inherit(*files, s.stdio, s.inherit);
      child.load(image, argv);
    });
    if (pid > 0) k.end_turn();  // the child's first turn comes next
    return pid;
  } catch (const LoadError&) {
    return kENOEXEC;
  }
}

int32_t ProcessService::sys_spawn(Kernel& k, const SyscallArgs& a) {
  return spawn(k, {a.slot[0], a.slot[1], a.sarg(2), stdio_, inherit_});
}

int32_t ProcessService::sys_spawn_ex(Kernel& k, const SyscallArgs& a) {
  spawn_ex_args rec;
  std::vector<uint8_t> bytes = k.memory().read(a.slot[0], sizeof rec);  // -14 when unreadable
  std::memcpy(&rec, bytes.data(), sizeof rec);
  Spawn s{rec.path,
          rec.argv,
          rec.argc,
          {int32_t(rec.param_a), int32_t(rec.param_b), int32_t(rec.param_c)},
          rec.flag != 0};
  return spawn(k, s);
}

int32_t ProcessService::sys_waitpid(Kernel& k, const SyscallArgs& a) {
  ProcessTree* tree = k.tree();
  int32_t pid = a.sarg(0), parent = k.pid();
  uint32_t status = a.slot[1];
  if (!tree || tree->child(parent, pid) == ProcessTree::Child::None) return kECHILD;
  if (status && !k.memory().is_mapped(status, 4, true)) return kEFAULT;
  if (auto ended = tree->reap(parent, pid)) {
    if (status) k.memory().write(status, &ended->status, 4);
    return ended->pid;
  }
  if (a.slot[2] & kNoWait) return 0;
  k.wait({"waitpid",
          [tree, parent, pid] { return tree->child(parent, pid) != ProcessTree::Child::Running; }});
  return 0;
}

int32_t ProcessService::sys_fd_set_stdio(Kernel& k, const SyscallArgs& a) {
  auto* files = k.find_service<FilesService>();
  std::array<int32_t, 3> stdio = {a.sarg(0), a.sarg(1), a.sarg(2)};
  for (int32_t fd : stdio)
    if (fd < -1 || (fd >= 0 && !(files && files->descriptors().is_open(fd)))) return kEBADF;
  stdio_ = stdio;
  return 0;
}

int32_t ProcessService::sys_fd_set_inherit(Kernel&, const SyscallArgs& a) {
  inherit_ = a.slot[0] != 0;
  return 0;
}

}  // namespace vyros
