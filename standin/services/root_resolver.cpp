#include "root_resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

namespace fs = std::filesystem;

namespace vyros {
namespace {

constexpr int kMaxLinks = 40;
constexpr size_t kMaxPath = 4096;
// Folders held open during one walk; a ".." below the oldest goes back to
// the root and walks down again by name.
constexpr size_t kHeldFolders = 64;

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

HostFd dup_fd(const HostFd& fd) { return HostFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)); }

// The target of the link fd refers to (opened with O_PATH | O_NOFOLLOW).
int32_t read_link(const HostFd& fd, std::string& target) {
  char buf[kMaxPath + 1];
  ssize_t n = ::readlinkat(fd.get(), "", buf, sizeof buf);
  if (n < 0) return neg_errno();
  if (size_t(n) > kMaxPath) return -ENAMETOOLONG;
  target.assign(buf, size_t(n));
  return 0;
}

// The walk's state: the folders held, innermost last, and the components
// of the innermost below the root.
struct Walk {
  std::deque<HostFd> held;
  std::vector<std::string> parts;
  std::deque<std::string> todo;

  const HostFd& here() const { return held.back(); }
  void enter(HostFd fd, const std::string& name) {
    held.push_back(std::move(fd));
    parts.push_back(name);
    if (held.size() > kHeldFolders) held.pop_front();
  }
  // Starts again from the root, to walk down to where it was.
  void restart(const HostFd& root) {
    todo.insert(todo.begin(), parts.begin(), parts.end());
    parts.clear();
    held.clear();
    held.push_back(dup_fd(root));
  }
};

}  // namespace

HostFd& HostFd::operator=(HostFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

HostFd::~HostFd() {
  if (fd_ >= 0) ::close(fd_);
}

int HostFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

RootResolver::RootResolver(const fs::path& root) : root_(fs::canonical(root)) {
  root_fd_ = HostFd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root_fd_.get() < 0)
    throw fs::filesystem_error("cannot open the root", root_,
                               std::error_code(errno, std::generic_category()));
}

RootFolder RootFolder::duplicate() const { return RootFolder{dup_fd(fd), parts}; }

RootFolder RootResolver::top() const { return RootFolder{dup_fd(root_fd_), {}}; }

RootResolver::Place RootResolver::resolve(const RootFolder& cwd, const std::string& path,
                                          bool follow_last) const {
  Place out;
  auto fail = [&out](int32_t error) {
    out.error = error;
    return std::move(out);
  };
  if (path.empty()) return fail(-ENOENT);
  if (path.size() > kMaxPath) return fail(-ENAMETOOLONG);
  Walk w;
  if (path[0] == '/') {
    w.held.push_back(dup_fd(root_fd_));
  } else {
    w.held.push_back(dup_fd(cwd.fd));
    w.parts = cwd.parts;
  }
  if (w.here().get() < 0) return fail(neg_errno());
  w.todo = split(path);
  std::string name = ".";
  int links = 0;
  while (!w.todo.empty()) {
    std::string c = std::move(w.todo.front());
    w.todo.pop_front();
    bool last = w.todo.empty();
    if (c == ".") continue;
    if (c == "..") {
      if (w.parts.empty()) return fail(-EACCES);  // above the root
      w.parts.pop_back();
      if (w.held.size() > 1)
        w.held.pop_back();
      else
        w.restart(root_fd_);
      continue;
    }
    HostFd fd(::openat(w.here().get(), c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT && last) {  // a name to be created
        name = c;
        break;
      }
      return fail(neg_errno());
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(neg_errno());
    if (S_ISLNK(st.st_mode) && (follow_last || !last)) {
      if (++links > kMaxLinks) return fail(-ELOOP);
      std::string target;
      if (int32_t e = read_link(fd, target)) return fail(e);
      std::deque<std::string> more;
      if (!target.empty() && target[0] == '/') {
        // Allowed only into the root; its components are walked again.
        std::vector<std::string> below;
        if (!inside_root(root_, target, below)) return fail(-EACCES);
        w.parts.clear();
        w.restart(root_fd_);
        more.assign(below.begin(), below.end());
      } else {
        more = split(target);
      }
      w.todo.insert(w.todo.begin(), more.begin(), more.end());
      continue;
    }
    if (last) {
      name = c;
      break;
    }
    if (!S_ISDIR(st.st_mode)) return fail(-ENOTDIR);
    w.enter(std::move(fd), c);
  }
  out.parent = std::move(w.held.back());
  out.name = name;
  out.parts = std::move(w.parts);
  return out;
}

// A FIFO or a device could keep the host waiting in open or read (a FIFO
// without a writer, a terminal), so the open itself does not wait and
// anything but a regular file or a folder is refused with ENXIO.
int RootResolver::open(const RootFolder& cwd, const std::string& path, int host_flags) const {
  Place p = resolve(cwd, path, true);
  if (p.error) return p.error;
  int fd = ::openat(p.parent.get(), p.name.c_str(),
                    host_flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return neg_errno();
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return -ENXIO;
  }
  return fd;
}

int32_t RootResolver::mkdir(const RootFolder& cwd, const std::string& path) const {
  Place p = resolve(cwd, path, false);
  if (p.error) return p.error;
  return ::mkdirat(p.parent.get(), p.name.c_str(), 0755) == 0 ? 0 : neg_errno();
}

int32_t RootResolver::mkfifo(const RootFolder& cwd, const std::string& path) const {
  Place p = resolve(cwd, path, false);
  if (p.error) return p.error;
  return ::mkfifoat(p.parent.get(), p.name.c_str(), 0644) == 0 ? 0 : neg_errno();
}

int32_t RootResolver::unlink(const RootFolder& cwd, const std::string& path) const {
  Place p = resolve(cwd, path, false);
  if (p.error) return p.error;
  if (p.name == ".") return -EISDIR;
  return ::unlinkat(p.parent.get(), p.name.c_str(), 0) == 0 ? 0 : neg_errno();
}

int32_t RootResolver::rmdir(const RootFolder& cwd, const std::string& path) const {
  Place p = resolve(cwd, path, false);
  if (p.error) return p.error;
  if (p.name == ".") return p.parts.empty() ? -EBUSY : -EINVAL;  // the root, or "d/."
  return ::unlinkat(p.parent.get(), p.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : neg_errno();
}

int32_t RootResolver::folder(const RootFolder& cwd, const std::string& path,
                             RootFolder& out) const {
  Place p = resolve(cwd, path, true);
  if (p.error) return p.error;
  HostFd fd(
      ::openat(p.parent.get(), p.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return neg_errno();
  out.fd = std::move(fd);
  out.parts = std::move(p.parts);
  if (p.name != ".") out.parts.push_back(p.name);
  return 0;
}

}  // namespace vyros
