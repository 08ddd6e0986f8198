#include "file_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/kernel.h"
#include "output_file.h"
#include "services/files.h"
#include "services/host_file.h"

namespace vyros {
namespace {

constexpr int32_t kEBADF = -VYROS_EBADF, kEMFILE = -VYROS_EMFILE, kENOENT = -VYROS_ENOENT,
                  kEISDIR = -VYROS_EISDIR;

}  // namespace

struct FileStreamService::Stream {
  OutputFile file;
  std::shared_ptr<OpenFile> data;  // the unnamed file, open for writing
  explicit Stream(const std::filesystem::path& path) : file(path) {}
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

int32_t FileStreamService::sys_begin(Kernel& k, const SyscallArgs& a) {
  auto* files = k.find_service<FilesService>();
  if (!files) return kENOSYS;
  FilesService::Resolved r = files->resolve_guest(k, a.slot[0]);
  if (r.error) return r.error;
  if (r.parts.empty()) return kEISDIR;  // the root
  if (streams_.size() >= size_t(kMaxStreams)) return kEMFILE;
  struct stat st;
  if (::stat(r.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kEISDIR;
  if (::stat(r.host.parent_path().c_str(), &st) != 0) return kENOENT;
  auto s = std::make_unique<Stream>(r.host);
  if (!s->file.error().empty()) return -VYROS_EACCES;
  int fd = ::open(s->file.temp_path().c_str(), O_WRONLY | O_CLOEXEC);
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
  std::string error;
  return s->file.commit(&error) ? 0 : kEIO;
}

}  // namespace vyros
