#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "file_clash.h"
#include "process_guard.h"

namespace vyros {
namespace {

namespace fs = std::filesystem;

// Why a destination that exists is not written; empty for a regular file.
std::string refusal(const struct stat& s) {
  if (S_ISREG(s.st_mode)) return "";
  if (S_ISDIR(s.st_mode)) return "is a folder";
  if (S_ISFIFO(s.st_mode)) return "is a pipe, not a file";
  if (S_ISSOCK(s.st_mode)) return "is a socket, not a file";
  return "is a device, not a file";
}

// Character device 1,3 is /dev/null on Linux.
bool is_dev_null(const struct stat& s) { return S_ISCHR(s.st_mode) && s.st_rdev == makedev(1, 3); }

fs::path folder_of(const fs::path& p) {
  return p.has_parent_path() ? p.parent_path() : fs::path(".");
}

// Unique within the process and, through the pid, across processes.
fs::path name_beside(const fs::path& target) {
  // For out.wav in process 1234 the first name is out.wav.partial-1234-0. Staying in the target's
  // folder lets a rename replace the target in one step, which does not work across file systems.
  static std::atomic<unsigned> counter{0};
  fs::path p = target;
  p += ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  return p;
}

// Removes the partial files beside target that processes now gone left
// (killed between naming their data and renaming it): their names end in
// ".partial-PID-N", and no process PID is running.
void remove_stale_partials(const fs::path& target) {
  std::string prefix = target.filename().string() + ".partial-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_of(target), ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || *end != '-' || pid == ::getpid()) continue;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) fs::remove(entry.path(), ec);
  }
}

// What open gives for O_TMPFILE where the file system or kernel does not support it; other errors,
// such as a folder without write permission, are reported instead.
bool lacks_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

OutputFile::OutputFile(fs::path destination, Staging staging)
    : destination_(std::move(destination)) {
  struct stat s {};
  if (::stat(destination_.c_str(), &s) == 0) {
    if (is_dev_null(s)) {
      kind_ = Kind::Discarded;
      temp_ = target_ = destination_;
      return;
    }
    if (std::string why = refusal(s); !why.empty()) {
      error_ = "cannot write " + destination_.string() + ": " + why;
      return;
    }
  } else if (errno != ENOENT) {
    error_ = "cannot write " + destination_.string() + ": " + std::strerror(errno);
    return;
  }
  target_ = follow_links(destination_);
  remove_stale_partials(target_);
  if (staging == Staging::Named)
    open_named();
  else
    open_unnamed();
}

OutputFile::~OutputFile() { drop(); }

// The temporary object goes through the whole opening and is destroyed uncommitted, so a staging
// file it made is removed again.
std::string OutputFile::check(const fs::path& destination) {
  return OutputFile(destination).error();
}

void OutputFile::open_unnamed() {
  int fd = ::open(folder_of(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (lacks_unnamed_files(errno)) return open_named();
    error_ = "cannot write " + destination_.string() + ": " + std::strerror(errno);
    return;
  }
  fs::path through_proc = "/proc/self/fd/" + std::to_string(fd);
  if (::access(through_proc.c_str(), W_OK) != 0) {  // no /proc: no way to name it later
    ::close(fd);
    return open_named();
  }
  // The descriptor must stay open until commit: an unnamed file vanishes with its last descriptor,
  // and temp_ leads to it only through this one.
  fd_ = fd;
  temp_ = through_proc;
  kind_ = Kind::Unnamed;
}

void OutputFile::open_named() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path name = name_beside(target_);
    int ticket = remember_partial_file(name);  // before the name exists
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      temp_ = name;
      ticket_ = ticket;
      kind_ = Kind::Named;
      return;
    }
    // Saved first, as the next call may change errno.
    int why = errno;
    forget_partial_file(ticket);
    if (why != EEXIST) {
      error_ = "cannot write " + destination_.string() + ": " + std::strerror(why);
      return;
    }
  }
  error_ = "cannot write " + destination_.string() + ": no free temporary name";
}

// Follows the /proc link to the open file and links that. linkat never replaces an existing name,
// so EEXIST leads to the detour through a second name.
bool OutputFile::link_unnamed(std::string* why) {
  const char* data = temp_.c_str();
  if (::linkat(AT_FDCWD, data, AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST) return *why = std::strerror(errno), false;
  // An older file has the name: link the data in beside it, then rename it
  // over the older one, which replaces it in one step.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path beside = name_beside(target_);
    int ticket = remember_partial_file(beside);
    if (::linkat(AT_FDCWD, data, AT_FDCWD, beside.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      int error = errno;
      forget_partial_file(ticket);
      if (error == EEXIST) continue;
      return *why = std::strerror(error), false;
    }
    bool moved = ::rename(beside.c_str(), target_.c_str()) == 0;
    if (!moved) *why = std::strerror(errno);
    if (!moved) ::unlink(beside.c_str());
    forget_partial_file(ticket);
    return moved;
  }
  return *why = "no free temporary name", false;
}

// Runs after a commit, after a failure and from the destructor, so it resets the descriptor and
// the ticket. A named file is unlinked before its ticket is given up.
void OutputFile::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (kind_ == Kind::Named && !committed_) ::unlink(temp_.c_str());
  forget_partial_file(ticket_);
  ticket_ = -1;
}

// An earlier error wins over why, so commit can pass an empty text when error_ is already set.
bool OutputFile::fail(const std::string& why, std::string* error) {
  if (error_.empty()) error_ = "cannot write " + destination_.string() + ": " + why;
  if (error) *error = error_;
  drop();
  return false;
}

// Repeating a successful commit returns true again; after a failed one, the same error comes back.
bool OutputFile::commit(std::string* error) {
  if (committed_) return true;
  if (!error_.empty()) return fail("", error);
  std::string why;
  switch (kind_) {
    case Kind::Refused: return fail("not open", error);
    case Kind::Discarded: break;
    case Kind::Unnamed:
      if (!link_unnamed(&why)) return fail(why, error);
      break;
    case Kind::Named:
      if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(std::strerror(errno), error);
      break;
  }
  committed_ = true;
  drop();  // only the descriptor and the ticket: the data has its name now
  return true;
}

}  // namespace vyros
