#include "console.h"

#include <algorithm>
#include <cstdio>

#include "core/kernel.h"

namespace vyros {
namespace {

constexpr int32_t kEBADF = -9;

}  // namespace

std::vector<SyscallEntry> ConsoleService::calls() {
  return {
      {1, "write", [this](Kernel& k, const SyscallArgs& a) { return write(k, a.sarg(0), a.slot[1], a.slot[2]); }},
      {3, "read", [this](Kernel& k, const SyscallArgs& a) { return read(k, a.sarg(0), a.slot[1], a.slot[2]); }},
      {5, "close", [this](Kernel&, const SyscallArgs& a) { return close(a.sarg(0)); }},
  };
}

int32_t ConsoleService::write(Kernel& k, int32_t fd, uint32_t buf, uint32_t count) {
  if ((fd != 1 && fd != 2) || closed_[fd]) return kEBADF;
  std::vector<uint8_t> bytes = k.memory().read(buf, count);  // throws on a bad buffer
  FILE* host = fd == 1 ? stdout : stderr;
  if (fd == 1) output_.append(bytes.begin(), bytes.end());
  if (echo_ || fd == 2) {
    std::fwrite(bytes.data(), 1, bytes.size(), host);
    std::fflush(host);
  }
  return static_cast<int32_t>(count);
}

int32_t ConsoleService::read(Kernel& k, int32_t fd, uint32_t buf, uint32_t count) {
  if (fd != 0 || closed_[0]) return kEBADF;
  size_t n = std::min<size_t>(count, input_.size() - input_pos_);
  k.memory().write(buf, input_.data() + input_pos_, static_cast<uint32_t>(n));
  input_pos_ += n;
  return static_cast<int32_t>(n);
}

int32_t ConsoleService::close(int32_t fd) {
  if (!is_console_fd(fd) || closed_[fd]) return kEBADF;
  closed_[fd] = true;
  return 0;
}

}  // namespace vyros
