#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include <vyros/abi.h>

#include "core/kernel.h"

namespace fs = std::filesystem;

namespace vyros {
namespace {

constexpr int32_t kENOENT = -VYROS_ENOENT, kEBADF = -VYROS_EBADF, kEBUSY = -VYROS_EBUSY,
                  kEACCES = -VYROS_EACCES, kEINVAL = -VYROS_EINVAL, kENOTDIR = -VYROS_ENOTDIR,
                  kEMFILE = -VYROS_EMFILE, kERANGE = -VYROS_ERANGE, kELOOP = -VYROS_ELOOP,
                  kEOVERFLOW = -VYROS_EOVERFLOW, kESPIPE = -VYROS_ESPIPE,
                  kENAMETOOLONG = -VYROS_ENAMETOOLONG;
constexpr int kMaxLinks = 40;
constexpr int kMaxOpen = 256;
constexpr uint32_t kMaxPath = 4096;

// A host error is handed on as it is: both sides number them alike.
int32_t neg_errno() { return -static_cast<int32_t>(errno); }
// The refusal of a host file that is neither a regular file nor a folder,
// one of those host errors.
constexpr int32_t kENXIO = -ENXIO;

std::deque<std::string> split(const std::string& path) {
  std::deque<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path p = root;
  for (const std::string& s : parts) p /= s;
  return p;
}

// The components of an absolute host path below root, if it lies inside.
bool inside_root(const fs::path& root, const fs::path& target, std::vector<std::string>& parts) {
  fs::path norm = target.lexically_normal();
  auto r = root.begin(), t = norm.begin();
  for (; r != root.end(); ++r, ++t)
    if (t == norm.end() || *r != *t) return false;
  parts.clear();
  for (; t != norm.end(); ++t)
    if (!t->empty()) parts.push_back(t->string());
  return true;
}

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

// Opens a host file the guest may have: a regular file or a folder. A FIFO
// or a device could keep the host waiting in open or read (a FIFO without
// a writer, a terminal), so the open itself does not wait and anything
// else is refused with -6 (ENXIO).
int open_host_file(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return neg_errno();
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return kENXIO;
  }
  return fd;
}

}  // namespace

FilesService::FilesService(const fs::path& root) : root_(fs::canonical(root)) {}

FilesService::~FilesService() {
  for (auto& [fd, f] : open_)
    if (f.host_fd >= 0) ::close(f.host_fd);
}

std::string FilesService::cwd() const {
  std::string s;
  for (const std::string& p : cwd_) s += "/" + p;
  return s.empty() ? "/" : s;
}

FilesService::Resolved FilesService::resolve(const std::string& guest_path,
                                             bool follow_last) const {
  Resolved out;
  auto fail = [&out](int32_t error) {
    out.error = error;
    return out;
  };
  if (guest_path.empty()) return fail(kENOENT);
  if (guest_path.size() > kMaxPath) return fail(kENAMETOOLONG);
  std::vector<std::string> parts = guest_path[0] == '/' ? std::vector<std::string>{} : cwd_;
  std::deque<std::string> todo = split(guest_path);
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (parts.empty()) return fail(kEACCES);  // above the root
      parts.pop_back();
      continue;
    }
    parts.push_back(c);
    fs::path host = join(root_, parts);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) {
      if (errno == ENOENT && todo.empty()) break;  // a name to be created
      return fail(neg_errno());
    }
    if (S_ISLNK(st.st_mode) && (follow_last || !todo.empty())) {
      if (++links > kMaxLinks) return fail(kELOOP);
      std::error_code ec;
      fs::path target = fs::read_symlink(host, ec);
      if (ec) return fail(-ec.value());
      parts.pop_back();
      std::deque<std::string> more;
      if (target.is_absolute()) {
        // Allowed only into the root; its components are resolved again.
        std::vector<std::string> below;
        if (!inside_root(root_, target, below)) return fail(kEACCES);
        parts.clear();
        more.assign(below.begin(), below.end());
      } else {
        more = split(target.string());
      }
      todo.insert(todo.begin(), more.begin(), more.end());
      continue;
    }
    if (!todo.empty() && !S_ISDIR(st.st_mode)) return fail(kENOTDIR);
  }
  out.host = join(root_, parts);
  out.parts = std::move(parts);
  return out;
}

FilesService::Resolved FilesService::resolve_guest(Kernel& k, uint32_t path,
                                                   bool follow_last) const {
  const GuestMemory& m = k.memory();
  try {
    return resolve(m.read_cstr(path, kMaxPath), follow_last);
  } catch (const GuestFault&) {
    // No terminator among kMaxPath + 1 readable bytes: too long, however
    // long it is. Otherwise the string ran into unmapped memory.
    if (!m.is_mapped(path, kMaxPath + 1)) throw;
    Resolved r;
    r.error = kENAMETOOLONG;
    return r;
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
  Resolved r = resolve_guest(k, a.slot[0]);
  if (r.error) return r.error;
  if (open_.size() >= kMaxOpen) return kEMFILE;
  uint32_t flags = a.slot[1];
  if (int32_t served = open_served(r, flags)) return served;
  int host_flags = O_RDONLY;
  if (flags & VYROS_O_RDWR)
    host_flags = O_RDWR;
  else if (flags & VYROS_O_WRONLY)
    host_flags = O_WRONLY;
  if (flags & VYROS_O_CREAT) host_flags |= O_CREAT;
  if (flags & VYROS_O_TRUNC) host_flags |= O_TRUNC;
  int hfd = open_host_file(r.host, host_flags);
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
  off_t pos = ::lseek(f->host_fd, off_t(a.sarg(1)), whence);
  if (pos < 0) return neg_errno();
  if (pos > 0x7FFFFFFF) return kEOVERFLOW;
  return static_cast<int32_t>(pos);
}

int32_t FilesService::sys_writefile(Kernel& k, const SyscallArgs& a) {
  Resolved r = resolve_guest(k, a.slot[0]);
  if (r.error) return r.error;
  // A bad buffer must leave an existing file as it was.
  if (!k.memory().is_mapped(a.slot[1], a.slot[2])) return kEFAULT;
  int hfd = open_host_file(r.host, O_WRONLY | O_CREAT | O_TRUNC);
  if (hfd < 0) return hfd;
  WriteResult w = write_from_guest(k.memory(), hfd, a.slot[1], a.slot[2]);
  ::close(hfd);
  return w.error ? w.error : static_cast<int32_t>(w.done);
}

int32_t FilesService::sys_mkdir(Kernel& k, const SyscallArgs& a) {
  Resolved r = resolve_guest(k, a.slot[0], false);
  if (r.error) return r.error;
  return ::mkdir(r.host.c_str(), 0755) == 0 ? 0 : neg_errno();
}

int32_t FilesService::sys_unlink(Kernel& k, const SyscallArgs& a) {
  Resolved r = resolve_guest(k, a.slot[0], false);
  if (r.error) return r.error;
  return ::unlink(r.host.c_str()) == 0 ? 0 : neg_errno();
}

int32_t FilesService::sys_rmdir(Kernel& k, const SyscallArgs& a) {
  Resolved r = resolve_guest(k, a.slot[0], false);
  if (r.error) return r.error;
  if (r.parts.empty()) return kEBUSY;  // the root itself
  return ::rmdir(r.host.c_str()) == 0 ? 0 : neg_errno();
}

// Stores the working folder with its terminator; the result is its length.
int32_t FilesService::sys_getcwd(Kernel& k, const SyscallArgs& a) {
  std::string path = cwd();
  if (path.size() + 1 > a.slot[1]) return kERANGE;
  k.memory().write(a.slot[0], path.c_str(), uint32_t(path.size() + 1));
  return static_cast<int32_t>(path.size());
}

int32_t FilesService::sys_chdir(Kernel& k, const SyscallArgs& a) {
  Resolved r = resolve_guest(k, a.slot[0]);
  if (r.error) return r.error;
  struct stat st;
  if (::stat(r.host.c_str(), &st) != 0) return neg_errno();
  if (!S_ISDIR(st.st_mode)) return kENOTDIR;
  cwd_ = r.parts;
  return 0;
}

}  // namespace vyros
