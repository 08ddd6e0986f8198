#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <vyros/abi.h>

#include "core/kernel.h"
#include "services/host_file.h"

namespace fs = std::filesystem;

namespace vyros {
namespace {

constexpr int32_t kEBADF = -VYROS_EBADF, kEINVAL = -VYROS_EINVAL, kEMFILE = -VYROS_EMFILE,
                  kERANGE = -VYROS_ERANGE, kENAMETOOLONG = -VYROS_ENAMETOOLONG;
constexpr uint32_t kMaxPath = 4096;

}  // namespace

FilesService::FilesService(const fs::path& root) : resolver_(root), cwd_(resolver_.top()) {
  for (int32_t fd = 0; fd < 3; ++fd) table_.put(fd, console_->description(fd));
}

FilesService::~FilesService() = default;

void FilesService::inherit(const FilesService& parent, const std::array<int32_t, 3>& stdio,
                           bool all) {
  table_.clear();
  console_ = parent.console_;
  if (all)
    for (const auto& [fd, f] : parent.table_.all())
      if (fd > 2) table_.put(fd, f);
  for (int32_t fd = 0; fd < 3; ++fd)
    if (auto f = parent.table_.get(stdio[size_t(fd)] < 0 ? fd : stdio[size_t(fd)]))
      table_.put(fd, f);
  cwd_ = parent.cwd_.duplicate();
}

std::string FilesService::cwd() const {
  std::string s;
  for (const std::string& p : cwd_.parts) s += "/" + p;
  return s.empty() ? "/" : s;
}

FilesService::Resolved FilesService::resolve(const std::string& guest_path,
                                             bool follow_last) const {
  Resolved out;
  RootResolver::Place p = resolver_.resolve(cwd_, guest_path, follow_last);
  out.error = p.error;
  if (p.error) return out;
  out.parts = std::move(p.parts);
  if (p.name != ".") out.parts.push_back(p.name);
  return out;
}

int32_t FilesService::guest_path(Kernel& k, uint32_t path, std::string& out) const {
  const GuestMemory& m = k.memory();
  try {
    out = m.read_cstr(path, kMaxPath);
    return 0;
  } catch (const GuestFault&) {
    // No terminator among kMaxPath + 1 readable bytes: too long, however
    // long it is. Otherwise the string ran into unmapped memory.
    if (!m.is_mapped(path, kMaxPath + 1)) throw;
    return kENAMETOOLONG;
  }
}

int FilesService::open_guest(Kernel& k, uint32_t path, int host_flags) const {
  std::string text;
  if (int32_t e = guest_path(k, path, text)) return e;
  return open_host(text, host_flags);
}

RootResolver::Place FilesService::locate_guest(Kernel& k, uint32_t path) const {
  std::string text;
  RootResolver::Place p;
  if ((p.error = guest_path(k, path, text))) return p;
  return resolver_.resolve(cwd_, text, true);
}

std::vector<SyscallEntry> FilesService::calls() {
  auto bind = [this](int32_t (FilesService::*m)(Kernel&, const SyscallArgs&)) {
    return [this, m](Kernel& k, const SyscallArgs& a) { return (this->*m)(k, a); };
  };
  return {
      {abi::call::write, bind(&FilesService::sys_write)},
      {abi::call::read, bind(&FilesService::sys_read)},
      {abi::call::open, bind(&FilesService::sys_open)},
      {abi::call::close, bind(&FilesService::sys_close)},
      {abi::call::writefile, bind(&FilesService::sys_writefile)},
      {abi::call::mkdir, bind(&FilesService::sys_mkdir)},
      {abi::call::unlink, bind(&FilesService::sys_unlink)},
      {abi::call::rmdir, bind(&FilesService::sys_rmdir)},
      {abi::call::getcwd, bind(&FilesService::sys_getcwd)},
      {abi::call::chdir, bind(&FilesService::sys_chdir)},
      {abi::call::lseek, bind(&FilesService::sys_lseek)},
      {abi::call::pipe, bind(&FilesService::sys_pipe)},
      {abi::call::mkfifo, bind(&FilesService::sys_mkfifo)},
      {abi::call::dup, bind(&FilesService::sys_dup)},
      {abi::call::dup2, bind(&FilesService::sys_dup2)},
      {abi::call::fd_set_nonblock, bind(&FilesService::sys_fd_set_nonblock)},
      {abi::call::getkey, bind(&FilesService::sys_getkey)},
  };
}

int32_t FilesService::sys_open(Kernel& k, const SyscallArgs& a) {
  std::string path;
  if (int32_t e = guest_path(k, a.slot[0], path)) return e;
  Resolved r = resolve(path);
  if (r.error) return r.error;
  if (table_.all().size() >= size_t(DescriptorTable::kMaxOpen)) return kEMFILE;
  uint32_t flags = a.slot[1];
  if (int32_t served = open_served(r, flags)) return served;
  RootResolver::Place place = resolver_.resolve(cwd_, path, true);
  if (place.error) return place.error;
  if (is_named_pipe(place.parent.get(), place.name)) return open_fifo_end(k, place, flags);
  int host_flags = O_RDONLY;
  if (flags & VYROS_O_RDWR)
    host_flags = O_RDWR;
  else if (flags & VYROS_O_WRONLY)
    host_flags = O_WRONLY;
  if (flags & VYROS_O_CREAT) host_flags |= O_CREAT;
  if (flags & VYROS_O_TRUNC) host_flags |= O_TRUNC;
  int hfd = resolver_.open(cwd_, path, host_flags);
  if (hfd < 0) return hfd;
  return table_.add(host_file(hfd));
}

int32_t FilesService::sys_read(Kernel& k, const SyscallArgs& a) {
  OpenFile* f = table_.find(a.sarg(0));
  if (!f) return kEBADF;
  int32_t r = f->read(k, a.slot[1], a.slot[2]);
  if (r != kWouldWait) return r;
  if (f->nonblock) return -VYROS_EAGAIN;
  k.wait(f->read_wait());
  return 0;
}

// A write that must wait keeps what it wrote so far: when the process
// makes the call again, it goes on from there, and its result is the whole
// count (or what went before the reader left).
int32_t FilesService::sys_write(Kernel& k, const SyscallArgs& a) {
  int32_t fd = a.sarg(0);
  OpenFile* f = table_.find(fd);
  if (!f) return kEBADF;
  uint32_t buf = a.slot[1], count = a.slot[2], done = 0;
  if (partial_write_ && partial_write_->fd == fd && partial_write_->buf == buf &&
      partial_write_->count == count)
    done = partial_write_->done;
  partial_write_.reset();
  for (;;) {
    int32_t r = f->write(k, buf + done, count - done);
    if (r == kWouldWait) {
      if (f->nonblock) return done ? int32_t(done) : -VYROS_EAGAIN;
      partial_write_ = WriteInProgress{fd, buf, count, done};
      k.wait(f->write_wait());
      return 0;
    }
    if (r < 0) return done ? int32_t(done) : r;
    done += uint32_t(r);
    if (r == 0 || done >= count) return int32_t(done);
  }
}

int32_t FilesService::sys_close(Kernel&, const SyscallArgs& a) { return table_.close(a.sarg(0)); }

int32_t FilesService::sys_lseek(Kernel&, const SyscallArgs& a) {
  OpenFile* f = table_.find(a.sarg(0));
  if (!f) return kEBADF;
  int whence = a.sarg(2);
  if (whence != VYROS_SEEK_SET && whence != VYROS_SEEK_CUR && whence != VYROS_SEEK_END)
    return kEINVAL;
  return f->seek(a.sarg(1), whence);
}

int32_t FilesService::sys_writefile(Kernel& k, const SyscallArgs& a) {
  std::string path;
  if (int32_t e = guest_path(k, a.slot[0], path)) return e;
  // A bad buffer must leave an existing file as it was.
  if (!k.memory().is_mapped(a.slot[1], a.slot[2])) return kEFAULT;
  int hfd = resolver_.open(cwd_, path, O_WRONLY | O_CREAT | O_TRUNC);
  if (hfd < 0) return hfd;
  return host_file(hfd)->write(k, a.slot[1], a.slot[2]);
}

int32_t FilesService::sys_mkdir(Kernel& k, const SyscallArgs& a) {
  std::string path;
  if (int32_t e = guest_path(k, a.slot[0], path)) return e;
  return resolver_.mkdir(cwd_, path);
}

int32_t FilesService::sys_unlink(Kernel& k, const SyscallArgs& a) {
  std::string path;
  if (int32_t e = guest_path(k, a.slot[0], path)) return e;
  return resolver_.unlink(cwd_, path);
}

int32_t FilesService::sys_rmdir(Kernel& k, const SyscallArgs& a) {
  std::string path;
  if (int32_t e = guest_path(k, a.slot[0], path)) return e;
  return resolver_.rmdir(cwd_, path);
}

// Stores the working folder with its terminator; the result is its length.
int32_t FilesService::sys_getcwd(Kernel& k, const SyscallArgs& a) {
  std::string path = cwd();
  if (path.size() + 1 > a.slot[1]) return kERANGE;
  k.memory().write(a.slot[0], path.c_str(), uint32_t(path.size() + 1));
  return static_cast<int32_t>(path.size());
}

int32_t FilesService::sys_chdir(Kernel& k, const SyscallArgs& a) {
  std::string path;
  if (int32_t e = guest_path(k, a.slot[0], path)) return e;
  RootFolder to;
  if (int32_t e = resolver_.folder(cwd_, path, to)) return e;
  cwd_ = std::move(to);
  return 0;
}

}  // namespace vyros
