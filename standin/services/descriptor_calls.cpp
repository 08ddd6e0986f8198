// The files service's calls on descriptors themselves: pipes and named
// pipes, duplicates, and whether a descriptor's reads and writes wait.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "core/kernel.h"
#include "services/files.h"
#include "services/host_file.h"
#include "services/pipe.h"

namespace vyros {
namespace {

constexpr int32_t kEBADF = -VYROS_EBADF, kEMFILE = -VYROS_EMFILE, kEEXIST = -VYROS_EEXIST;
// How long a writer's open of a named pipe without a reader waits before
// it looks again: nothing can be watched for a reader to come.
constexpr auto kReaderPoll = std::chrono::milliseconds(2);

}  // namespace

// fds[0] is the read end, fds[1] the write end.
int32_t FilesService::sys_pipe(Kernel& k, const SyscallArgs& a) {
  if (!k.memory().is_mapped(a.slot[0], 8, true)) return kEFAULT;
  if (table_.all().size() + 2 > size_t(DescriptorTable::kMaxOpen)) return kEMFILE;
  auto pipe = std::make_shared<Pipe>();
  int32_t fds[2] = {table_.add(Pipe::read_end(pipe)), 0};
  fds[1] = table_.add(Pipe::write_end(pipe));
  k.memory().write(a.slot[0], fds, sizeof fds);
  return 0;
}

int32_t FilesService::sys_mkfifo(Kernel& k, const SyscallArgs& a) {
  std::string path;
  if (int32_t e = guest_path(k, a.slot[0], path)) return e;
  int32_t made = resolver_.mkfifo(cwd_, path);
  return made == -EEXIST ? kEEXIST : made;
}

// A writer's open waits for a reader, as on other systems; a reader's does
// not wait for a writer (its first read does).
int32_t FilesService::open_fifo_end(Kernel& k, const RootResolver::Place& fifo, uint32_t flags) {
  bool write = flags & (VYROS_O_WRONLY | VYROS_O_RDWR);
  std::shared_ptr<OpenFile> end;
  int32_t r = open_fifo(fifo.parent.get(), fifo.name, write, &end);
  if (r == -ENXIO && write) {
    auto again = std::chrono::steady_clock::now() + kReaderPoll;
    Wait w{"open of a named pipe without a reader",
           [again] { return std::chrono::steady_clock::now() >= again; }};
    w.external = true;
    k.wait(std::move(w));
    return 0;
  }
  if (r < 0) return r;
  return table_.add(std::move(end));
}

int32_t FilesService::sys_dup(Kernel&, const SyscallArgs& a) { return table_.dup(a.sarg(0)); }

int32_t FilesService::sys_dup2(Kernel&, const SyscallArgs& a) {
  return table_.dup2(a.sarg(0), a.sarg(1));
}

int32_t FilesService::sys_fd_set_nonblock(Kernel&, const SyscallArgs& a) {
  OpenFile* f = table_.find(a.sarg(0));
  if (!f) return kEBADF;
  f->nonblock = a.slot[1] != 0;
  return 0;
}

}  // namespace vyros
