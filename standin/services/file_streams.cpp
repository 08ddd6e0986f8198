#include "file_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/kernel.h"
#include "services/files.h"
#include "services/host_file.h"
#include "services/staged_file.h"

namespace vyros {
namespace {

constexpr int32_t kEBADF = -VYROS_EBADF, kEMFILE = -VYROS_EMFILE, kEISDIR = -VYROS_EISDIR;

}  // namespace

struct FileStreamService::Stream {
  StagedFile file;
  std::shared_ptr<OpenFile> data;  // writes to the file, through a descriptor of its own
  Stream(HostFd folder, std::string name) : file(std::move(folder), std::move(name)) {}
};

FileStreamService::FileStreamService() = default;
FileStreamService::~FileStreamService() = default;  // streams not ended leave nothing

std::vector<SyscallEntry> FileStreamService::calls() {
  auto bind = [this](int32_t (FileStreamService::*m)(Kernel&, const SyscallArgs&)) {
    return [this, m](Kernel& k, const SyscallArgs& a) { return (this->*m)(k, a); };
  };
  return {
      {abi::call::vyrfs_stream_begin, bind(&FileStreamService::sys_begin)},
      {abi::call::vyrfs_stream_write, bind(&FileStreamService::sys_write)},
      {abi::call::vyrfs_stream_end, bind(&FileStreamService::sys_end)},
  };
}

// The file is made in the folder the path leads to, through its
// descriptor, and named there at the end: a folder swapped for a link
// meanwhile is not followed.
int32_t FileStreamService::sys_begin(Kernel& k, const SyscallArgs& a) {
  auto* files = k.find_service<FilesService>();
  if (!files) return kENOSYS;
  RootResolver::Place p = files->locate_guest(k, a.slot[0]);
  if (p.error) return p.error;
  if (p.name == "." || p.name == "..") return kEISDIR;  // a folder, the root among them
  if (streams_.size() >= size_t(kMaxStreams)) return kEMFILE;
  struct stat st;
  if (::fstatat(p.parent.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return kEISDIR;
    if (!S_ISREG(st.st_mode)) return -VYROS_EACCES;  // a pipe, device or link out
  }
  auto s = std::make_unique<Stream>(std::move(p.parent), std::move(p.name));
  if (s->file.error()) return s->file.error();
  int fd = ::fcntl(s->file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -int32_t(errno);
  s->data = host_file(fd);
  int32_t h = 0;
  while (streams_.count(h)) ++h;
  streams_[h] = std::move(s);
  return h;
}

int32_t FileStreamService::sys_write(Kernel& k, const SyscallArgs& a) {
  auto it = streams_.find(a.sarg(0));
  if (it == streams_.end()) return kEBADF;
  return it->second->data->write(k, a.slot[1], a.slot[2]);
}

int32_t FileStreamService::sys_end(Kernel&, const SyscallArgs& a) {
  auto it = streams_.find(a.sarg(0));
  if (it == streams_.end()) return kEBADF;
  std::unique_ptr<Stream> s = std::move(it->second);
  streams_.erase(it);
  s->data.reset();
  return s->file.commit() == 0 ? 0 : kEIO;
}

}  // namespace vyros
