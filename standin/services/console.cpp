#include "console.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include <vyros/abi.h>

#include "core/kernel.h"
#include "raw_terminal.h"

namespace vyros {
namespace {

constexpr int32_t kEBADF = -VYROS_EBADF;
// Guest bytes are copied out and handed on in pieces of this size.
constexpr uint32_t kPiece = 64 * 1024;

// Once a pipe polls writable it takes this much without waiting.
constexpr size_t kUnblockedWrite = PIPE_BUF;

// Milliseconds until the deadline for poll: -1 for none.
int poll_timeout(const Deadline& deadline) {
  if (!deadline) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return int(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

// Writes all of bytes to the host descriptor, waiting while it is full but
// never past the deadline: a reader that stops reading (a full pipe) holds
// the run no longer than its time limit. Returns how many it took: fewer
// than all when the descriptor failed or the deadline came.
size_t write_host(int fd, const uint8_t* bytes, size_t n, const Deadline& deadline) {
  size_t done = 0;
  while (done < n) {
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, poll_timeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) break;  // the deadline came
    ssize_t r = ::write(fd, bytes + done, std::min(n - done, kUnblockedWrite));
    if (r > 0) {
      done += size_t(r);
    } else if (!(r < 0 && (errno == EINTR || errno == EAGAIN))) {
      break;
    }
  }
  return done;
}

}  // namespace

Console::Console(bool echo) : echo_(echo) {}
Console::~Console() = default;

void Console::hold_raw_mode() {
  if (!raw_ && input_is_terminal()) raw_ = std::make_unique<RawTerminal>(STDIN_FILENO);
}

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
  if (fd != 1 && fd != 2) return kEBADF;
  if (count == 0) return 0;
  if (!k.memory().is_mapped(buf, count)) return kEFAULT;
  bool to_host = echo_ || fd == 2;
  int host = fd == 1 ? STDOUT_FILENO : STDERR_FILENO;
  if (to_host) std::fflush(fd == 1 ? stdout : stderr);  // the host's own text first
  uint32_t done = 0;
  while (done < count) {
    std::vector<uint8_t> piece = k.memory().read(buf + done, std::min(kPiece, count - done));
    size_t taken =
        to_host ? write_host(host, piece.data(), piece.size(), k.clock().deadline()) : piece.size();
    if (fd == 1) keep(piece.data(), taken);
    done += uint32_t(taken);
    if (taken < piece.size()) return done > 0 ? int32_t(done) : kEIO;
  }
  return static_cast<int32_t>(count);
}

namespace {

short poll_input() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 ? p.revents : 0;
}

class ConsoleEnd : public OpenFile {
 public:
  ConsoleEnd(std::shared_ptr<Console> c, int32_t fd) : console_(std::move(c)), fd_(fd) {}
  int32_t read(Kernel& k, uint32_t buf, uint32_t count) override {
    return fd_ == 0 ? console_->read(k, buf, count) : kEBADF;
  }
  int32_t write(Kernel& k, uint32_t buf, uint32_t count) override {
    return console_->write(k, fd_, buf, count);
  }
  int32_t read_bytes(uint8_t* out, uint32_t n) override {
    return fd_ == 0 ? console_->read_bytes(out, n) : kEBADF;
  }
  Wait read_wait() const override { return console_->read_wait(); }
  bool is_console() const override { return true; }

 private:
  std::shared_ptr<Console> console_;
  int32_t fd_;
};

}  // namespace

std::shared_ptr<OpenFile> Console::description(int32_t fd) {
  return std::make_shared<ConsoleEnd>(shared_from_this(), fd);
}

bool Console::input_is_terminal() const { return host_input_ && ::isatty(STDIN_FILENO); }

// Only the bytes read must fit the buffer: a larger count is no fault.
int32_t Console::read(Kernel& k, uint32_t buf, uint32_t count) {
  std::vector<uint8_t> bytes(std::min(count, kPiece));
  int32_t got = read_bytes(bytes.data(), uint32_t(bytes.size()));
  if (got > 0 && !k.memory().is_mapped(buf, uint32_t(got), true)) return kEFAULT;
  if (got > 0) k.memory().write(buf, bytes.data(), uint32_t(got));
  return got;
}

int32_t Console::read_bytes(uint8_t* out, uint32_t n) {
  if (!host_input_) {
    size_t got = std::min<size_t>(n, input_.size() - input_pos_);
    std::copy_n(input_.data() + input_pos_, got, out);
    input_pos_ += got;
    return static_cast<int32_t>(got);
  }
  if (n == 0) return 0;
  if (!poll_input()) return kWouldWait;
  ssize_t got = ::read(STDIN_FILENO, out, n);
  if (got < 0) return errno == EAGAIN || errno == EINTR ? kWouldWait : -int32_t(errno);
  return int32_t(got);
}

Wait Console::read_wait() const {
  return {"read of the console", [] { return poll_input() != 0; }, STDIN_FILENO, POLLIN};
}

}  // namespace vyros
