#include "console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <vyros/abi.h>

#include "core/kernel.h"
#include "core/syscall.h"

namespace vyros {
namespace {

constexpr int32_t kEBADF = -VYROS_EBADF;
// Guest bytes are copied out and handed on in pieces of this size.
constexpr uint32_t kPiece = 64 * 1024;

// Writes all of bytes to the host descriptor, waiting while it is full.
// Returns how many it took: fewer than all when the descriptor failed.
size_t write_host(int fd, const uint8_t* bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd, bytes + done, n - done);
    if (r > 0) {
      done += size_t(r);
    } else if (r < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else if (!(r < 0 && errno == EINTR)) {
      break;
    }
  }
  return done;
}

}  // namespace

const std::string& Console::output() const {
  if (kept_.size() > kKeptOutput) kept_.erase(0, kept_.size() - kKeptOutput);
  return kept_;
}

void Console::keep(const uint8_t* bytes, size_t n) {
  // Trimmed only now and then: keeping costs about one copy per byte.
  if (kept_.size() + n > 2 * kKeptOutput) output();
  size_t skip = n > kKeptOutput ? n - kKeptOutput : 0;
  kept_.append(reinterpret_cast<const char*>(bytes) + skip, n - skip);
}

// The whole buffer is checked before any of it is passed on, so a bad
// pointer writes nothing.
int32_t Console::write(Kernel& k, int32_t fd, uint32_t buf, uint32_t count) {
  if ((fd != 1 && fd != 2) || closed_[fd]) return kEBADF;
  if (count == 0) return 0;
  if (!k.memory().is_mapped(buf, count)) return kEFAULT;
  bool to_host = echo_ || fd == 2;
  int host = fd == 1 ? STDOUT_FILENO : STDERR_FILENO;
  if (to_host) std::fflush(fd == 1 ? stdout : stderr);  // the host's own text first
  uint32_t done = 0;
  while (done < count) {
    std::vector<uint8_t> piece = k.memory().read(buf + done, std::min(kPiece, count - done));
    size_t taken = to_host ? write_host(host, piece.data(), piece.size()) : piece.size();
    if (fd == 1) keep(piece.data(), taken);
    done += uint32_t(taken);
    if (taken < piece.size()) return done > 0 ? int32_t(done) : kEIO;
  }
  return static_cast<int32_t>(count);
}

int32_t Console::read(Kernel& k, int32_t fd, uint32_t buf, uint32_t count) {
  if (fd != 0 || closed_[0]) return kEBADF;
  if (input_pos_ == input_.size() && host_input_ >= 0 && count > 0) {
    // One host read, as a program reading a terminal or pipe gets: what
    // is there, waiting for some if nothing is.
    std::string piece(std::min<uint32_t>(count, kPiece), '\0');
    ssize_t got;
    do got = ::read(host_input_, piece.data(), piece.size());
    while (got < 0 && errno == EINTR);
    if (got < 0) return kEIO;
    k.memory().write(buf, reinterpret_cast<const uint8_t*>(piece.data()), uint32_t(got));
    return int32_t(got);
  }
  size_t n = std::min<size_t>(count, input_.size() - input_pos_);
  k.memory().write(buf, input_.data() + input_pos_, static_cast<uint32_t>(n));
  input_pos_ += n;
  return static_cast<int32_t>(n);
}

int32_t Console::close(int32_t fd) {
  if (!is_console_fd(fd) || closed_[fd]) return kEBADF;
  closed_[fd] = true;
  return 0;
}

}  // namespace vyros
