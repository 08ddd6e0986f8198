#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <vyros/abi.h>

#include "core/kernel.h"

namespace fs = std::filesystem;

namespace vyros {
namespace {

constexpr int32_t kEBADF = -VYROS_EBADF, kEINVAL = -VYROS_EINVAL, kEMFILE = -VYROS_EMFILE,
                  kERANGE = -VYROS_ERANGE, kEOVERFLOW = -VYROS_EOVERFLOW, kESPIPE = -VYROS_ESPIPE,
                  kENAMETOOLONG = -VYROS_ENAMETOOLONG;
constexpr int kMaxOpen = 256;
constexpr uint32_t kMaxPath = 4096;

// A host error is handed on as it is: both sides number them alike.
int32_t neg_errno() { return -static_cast<int32_t>(errno); }

// Host I/O through a buffer of at most kChunk bytes: a huge guest count
// never needs a host buffer of its size. The guest range is checked whole
// first, so a bad pointer moves no bytes.
constexpr uint32_t kChunk = 64 * 1024;

int32_t read_to_guest(GuestMemory& m, int host_fd, uint32_t addr, uint32_t n) {
  if (!m.is_mapped(addr, n, true)) return kEFAULT;
  std::vector<uint8_t> piece(std::min(n, kChunk));
  uint32_t done = 0;
  while (done < n) {
    uint32_t want = std::min(n - done, kChunk);
    ssize_t got = ::read(host_fd, piece.data(), want);
    if (got < 0) return done ? static_cast<int32_t>(done) : neg_errno();
    m.write(addr + done, piece.data(), uint32_t(got));
    done += uint32_t(got);
    if (uint32_t(got) < want) break;  // end of file, or all a pipe has now
  }
  return static_cast<int32_t>(done);
}

struct WriteResult {
  uint32_t done;
  int32_t error;  // 0, or a negative errno
};

// Writes until everything is out or the host refuses.
WriteResult write_from_guest(const GuestMemory& m, int host_fd, uint32_t addr, uint32_t n) {
  if (!m.is_mapped(addr, n)) return {0, kEFAULT};
  uint32_t done = 0;
  while (done < n) {
    std::vector<uint8_t> piece = m.read(addr + done, std::min(n - done, kChunk));
    ssize_t put = ::write(host_fd, piece.data(), piece.size());
    if (put <= 0) return {done, put < 0 ? neg_errno() : kEIO};  // nothing taken
    done += uint32_t(put);
  }
  return {done, 0};
}

}  // namespace

FilesService::FilesService(const fs::path& root) : resolver_(root), cwd_(resolver_.top()) {}

FilesService::~FilesService() {
  for (auto& [fd, f] : open_)
    if (f.host_fd >= 0) ::close(f.host_fd);
}

std::string FilesService::cwd() const {
  std::string s;
  for (const std::string& p : cwd_.parts) s += "/" + p;
  return s.empty() ? "/" : s;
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
  };
}

FilesService::OpenFile* FilesService::find(int32_t fd) {
  auto it = open_.find(fd);
  return it == open_.end() ? nullptr : &it->second;
}

int32_t FilesService::lowest_free_fd() const {
  int32_t fd = 3;
  while (open_.count(fd)) ++fd;
  return fd;
}

int32_t FilesService::sys_open(Kernel& k, const SyscallArgs& a) {
  std::string path;
  if (int32_t e = guest_path(k, a.slot[0], path)) return e;
  if (open_.size() >= kMaxOpen) return kEMFILE;
  uint32_t flags = a.slot[1];
  if (int32_t served = open_served(resolver_.resolve(cwd_, path, true), flags)) return served;
  int host_flags = O_RDONLY;
  if (flags & VYROS_O_RDWR)
    host_flags = O_RDWR;
  else if (flags & VYROS_O_WRONLY)
    host_flags = O_WRONLY;
  if (flags & VYROS_O_CREAT) host_flags |= O_CREAT;
  if (flags & VYROS_O_TRUNC) host_flags |= O_TRUNC;
  int hfd = resolver_.open(cwd_, path, host_flags);
  if (hfd < 0) return hfd;
  int32_t fd = lowest_free_fd();
  open_[fd] = OpenFile{hfd, nullptr, 0};
  return fd;
}

int32_t FilesService::sys_read(Kernel& k, const SyscallArgs& a) {
  int32_t fd = a.sarg(0);
  if (Console::is_console_fd(fd)) return console_.read(k, fd, a.slot[1], a.slot[2]);
  OpenFile* f = find(fd);
  if (!f) return kEBADF;
  if (f->served) return read_served(k, *f, a.slot[1], a.slot[2]);
  // Read no more than the file can give, so that a buffer sized for the
  // data is enough even when the count is larger.
  struct stat st;
  if (::fstat(f->host_fd, &st) != 0) return neg_errno();
  uint32_t n = a.slot[2];
  if (S_ISREG(st.st_mode)) {
    off_t pos = ::lseek(f->host_fd, 0, SEEK_CUR);
    uint64_t left = pos >= 0 && st.st_size > pos ? uint64_t(st.st_size - pos) : 0;
    n = uint32_t(std::min<uint64_t>(n, left));
  }
  return read_to_guest(k.memory(), f->host_fd, a.slot[1], n);
}

int32_t FilesService::sys_write(Kernel& k, const SyscallArgs& a) {
  int32_t fd = a.sarg(0);
  if (Console::is_console_fd(fd)) return console_.write(k, fd, a.slot[1], a.slot[2]);
  OpenFile* f = find(fd);
  if (!f) return kEBADF;
  WriteResult w = write_from_guest(k.memory(), f->host_fd, a.slot[1], a.slot[2]);
  return w.done > 0 || w.error == 0 ? static_cast<int32_t>(w.done) : w.error;
}

int32_t FilesService::sys_close(Kernel&, const SyscallArgs& a) {
  int32_t fd = a.sarg(0);
  if (Console::is_console_fd(fd)) return console_.close(fd);
  OpenFile* f = find(fd);
  if (!f) return kEBADF;
  if (f->host_fd >= 0) ::close(f->host_fd);
  open_.erase(fd);
  return 0;
}

int32_t FilesService::sys_lseek(Kernel&, const SyscallArgs& a) {
  OpenFile* f = find(a.sarg(0));
  if (!f) return Console::is_console_fd(a.sarg(0)) ? kESPIPE : kEBADF;
  int whence = a.sarg(2);
  if (whence != VYROS_SEEK_SET && whence != VYROS_SEEK_CUR && whence != VYROS_SEEK_END)
    return kEINVAL;
  if (f->served) return seek_served(*f, a.sarg(1), whence);
  // A position the guest cannot be told is refused, and the file stays
  // where it was.
  off_t before = ::lseek(f->host_fd, 0, SEEK_CUR);
  off_t pos = ::lseek(f->host_fd, off_t(a.sarg(1)), whence);
  if (pos < 0) return neg_errno();
  if (pos > 0x7FFFFFFF) {
    ::lseek(f->host_fd, before, SEEK_SET);
    return kEOVERFLOW;
  }
  return static_cast<int32_t>(pos);
}

int32_t FilesService::sys_writefile(Kernel& k, const SyscallArgs& a) {
  std::string path;
  if (int32_t e = guest_path(k, a.slot[0], path)) return e;
  // A bad buffer must leave an existing file as it was.
  if (!k.memory().is_mapped(a.slot[1], a.slot[2])) return kEFAULT;
  int hfd = resolver_.open(cwd_, path, O_WRONLY | O_CREAT | O_TRUNC);
  if (hfd < 0) return hfd;
  WriteResult w = write_from_guest(k.memory(), hfd, a.slot[1], a.slot[2]);
  ::close(hfd);
  return w.error ? w.error : static_cast<int32_t>(w.done);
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
