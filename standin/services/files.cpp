#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include <vyros/abi.h>

#include "core/kernel.h"
#include "services/host_file.h"

namespace fs = std::filesystem;

namespace vyros {
namespace {

constexpr int32_t kENOENT = -VYROS_ENOENT, kEBADF = -VYROS_EBADF, kEBUSY = -VYROS_EBUSY,
                  kEACCES = -VYROS_EACCES, kEINVAL = -VYROS_EINVAL, kENOTDIR = -VYROS_ENOTDIR,
                  kEMFILE = -VYROS_EMFILE, kERANGE = -VYROS_ERANGE, kELOOP = -VYROS_ELOOP,
                  kENAMETOOLONG = -VYROS_ENAMETOOLONG;
constexpr int kMaxLinks = 40;
constexpr uint32_t kMaxPath = 4096;

// A host error is handed on as it is: both sides number them alike.
int32_t neg_errno() { return -static_cast<int32_t>(errno); }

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

}  // namespace

FilesService::FilesService(const fs::path& root) : root_(fs::canonical(root)) {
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
  cwd_ = parent.cwd_;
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
      {abi::call::pipe, bind(&FilesService::sys_pipe)},
      {abi::call::mkfifo, bind(&FilesService::sys_mkfifo)},
      {abi::call::dup, bind(&FilesService::sys_dup)},
      {abi::call::dup2, bind(&FilesService::sys_dup2)},
      {abi::call::fd_set_nonblock, bind(&FilesService::sys_fd_set_nonblock)},
      {abi::call::getkey, bind(&FilesService::sys_getkey)},
  };
}

int32_t FilesService::sys_open(Kernel& k, const SyscallArgs& a) {
  Resolved r = resolve_guest(k, a.slot[0]);
  if (r.error) return r.error;
  if (table_.all().size() >= size_t(DescriptorTable::kMaxOpen)) return kEMFILE;
  uint32_t flags = a.slot[1];
  if (int32_t served = open_served(r, flags)) return served;
  if (is_named_pipe(r.host)) return open_fifo_end(k, r.host, flags);
  int host_flags = O_RDONLY;
  if (flags & VYROS_O_RDWR)
    host_flags = O_RDWR;
  else if (flags & VYROS_O_WRONLY)
    host_flags = O_WRONLY;
  if (flags & VYROS_O_CREAT) host_flags |= O_CREAT;
  if (flags & VYROS_O_TRUNC) host_flags |= O_TRUNC;
  int hfd = open_host_file(r.host, host_flags);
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
  Resolved r = resolve_guest(k, a.slot[0]);
  if (r.error) return r.error;
  // A bad buffer must leave an existing file as it was.
  if (!k.memory().is_mapped(a.slot[1], a.slot[2])) return kEFAULT;
  int hfd = open_host_file(r.host, O_WRONLY | O_CREAT | O_TRUNC);
  if (hfd < 0) return hfd;
  return host_file(hfd)->write(k, a.slot[1], a.slot[2]);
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
