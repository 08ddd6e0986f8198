#include "host_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "core/kernel.h"

namespace vyros {
namespace {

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

// Writes until everything is out or the host refuses.
int32_t write_from_guest(const GuestMemory& m, int host_fd, uint32_t addr, uint32_t n) {
  if (!m.is_mapped(addr, n, false)) return kEFAULT;
  uint32_t done = 0;
  while (done < n) {
    std::vector<uint8_t> piece = m.read(addr + done, std::min(n - done, kChunk));
    ssize_t put = ::write(host_fd, piece.data(), piece.size());
    if (put <= 0) {
      if (done) break;
      return put < 0 ? neg_errno() : kEIO;
    }
    done += uint32_t(put);
  }
  return static_cast<int32_t>(done);
}

class HostFile : public OpenFile {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override { ::close(fd_); }

  // No more than the file can give, so that a buffer sized for the data is
  // enough even when the count is larger.
  int32_t read(Kernel& k, uint32_t buf, uint32_t count) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return neg_errno();
    if (S_ISREG(st.st_mode)) {
      off_t pos = ::lseek(fd_, 0, SEEK_CUR);
      uint64_t left = pos >= 0 && st.st_size > pos ? uint64_t(st.st_size - pos) : 0;
      count = uint32_t(std::min<uint64_t>(count, left));
    }
    return read_to_guest(k.memory(), fd_, buf, count);
  }
  int32_t write(Kernel& k, uint32_t buf, uint32_t count) override {
    return write_from_guest(k.memory(), fd_, buf, count);
  }
  int32_t read_bytes(uint8_t* out, uint32_t n) override {
    ssize_t got = ::read(fd_, out, n);
    return got < 0 ? neg_errno() : int32_t(got);
  }
  int32_t seek(int64_t offset, int whence) override {
    // A position the guest cannot be told is refused, and the file stays
    // where it was.
    off_t before = ::lseek(fd_, 0, SEEK_CUR);
    off_t pos = ::lseek(fd_, off_t(offset), whence);
    if (pos < 0) return neg_errno();
    if (pos > 0x7FFFFFFF) {
      ::lseek(fd_, before, SEEK_SET);
      return -VYROS_EOVERFLOW;
    }
    return static_cast<int32_t>(pos);
  }
  int32_t read_at(uint64_t offset, uint8_t* out, uint32_t n) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return neg_errno();
    if (!S_ISREG(st.st_mode)) return -VYROS_ENODEV;
    uint32_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd_, out + done, n - done, off_t(offset + done));
      if (got < 0) return neg_errno();
      if (got == 0) break;
      done += uint32_t(got);
    }
    return int32_t(done);
  }

 private:
  int fd_;
};

short poll_now(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 0) > 0 ? p.revents : 0;
}

// A write to a FIFO whose reader has gone fails with EPIPE, and the host
// must not take the signal that comes with it (it ends vyros-run): it is
// held back and taken away again.
ssize_t write_without_sigpipe(int fd, const void* bytes, size_t n) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  ssize_t r = ::write(fd, bytes, n);
  int saved = errno;
  if (r < 0 && errno == EPIPE) {
    timespec none{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return r;
}

class HostFifo : public OpenFile {
 public:
  HostFifo(int fd, bool write) : fd_(fd), write_(write) {}
  ~HostFifo() override { ::close(fd_); }

  // A reader that has never had a writer sees neither data nor a hang-up:
  // it waits for one to come.
  int32_t read(Kernel& k, uint32_t buf, uint32_t count) override {
    if (!k.memory().is_mapped(buf, count, true)) return kEFAULT;
    std::vector<uint8_t> bytes(std::min(count, kChunk));
    int32_t got = read_bytes(bytes.data(), uint32_t(bytes.size()));
    if (got > 0) k.memory().write(buf, bytes.data(), uint32_t(got));
    return got;
  }
  int32_t read_bytes(uint8_t* out, uint32_t n) override {
    if (write_) return -VYROS_EBADF;
    if (n == 0) return 0;
    short ev = poll_now(fd_, POLLIN);
    if (!(ev & POLLIN)) return ev & POLLHUP ? 0 : kWouldWait;
    ssize_t got = ::read(fd_, out, n);
    if (got < 0) return errno == EAGAIN ? kWouldWait : neg_errno();
    return int32_t(got);
  }
  int32_t write(Kernel& k, uint32_t buf, uint32_t count) override {
    if (!write_) return -VYROS_EBADF;
    if (!k.memory().is_mapped(buf, count, false)) return kEFAULT;
    if (count == 0) return 0;
    std::vector<uint8_t> bytes = k.memory().read(buf, std::min(count, kChunk));
    ssize_t put = write_without_sigpipe(fd_, bytes.data(), bytes.size());
    if (put < 0) return errno == EAGAIN ? kWouldWait : neg_errno();
    return int32_t(put);
  }
  Wait read_wait() const override { return wait_for("read of a named pipe", POLLIN); }
  Wait write_wait() const override { return wait_for("write to a named pipe", POLLOUT); }

 private:
  Wait wait_for(const char* what, short events) const {
    int fd = fd_;
    return {what, [fd, events] { return poll_now(fd, events) & (events | POLLHUP | POLLERR); }, fd,
            events};
  }
  int fd_;
  bool write_;
};

}  // namespace

std::shared_ptr<OpenFile> host_file(int host_fd) { return std::make_shared<HostFile>(host_fd); }

bool is_named_pipe(int folder, const std::string& name) {
  struct stat st;
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISFIFO(st.st_mode);
}

int32_t open_fifo(int folder, const std::string& name, bool write, std::shared_ptr<OpenFile>* out) {
  int fd = ::openat(folder, name.c_str(),
                    (write ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return neg_errno();
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    return -ENXIO;
  }
  *out = std::make_shared<HostFifo>(fd, write);
  return 0;
}

}  // namespace vyros
