#include "wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace vyros {
namespace {

// How often an external wait without a descriptor is looked at again.
constexpr int kExternalPollMs = 2;

}  // namespace

bool await_host(const std::vector<const Wait*>& waits, const Deadline& deadline) {
  std::vector<pollfd> fds;
  bool external = false;
  for (const Wait* w : waits) {
    if (w->host_fd >= 0) fds.push_back({w->host_fd, w->events, 0});
    external = external || w->external;
  }
  if (fds.empty() && !external) return false;
  int timeout = external ? kExternalPollMs : -1;
  if (deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    int ms = int(std::clamp<int64_t>(left.count() + 1, 0, 1 << 30));
    timeout = timeout < 0 ? ms : std::min(timeout, ms);
  }
  while (::poll(fds.data(), fds.size(), timeout) < 0 && errno == EINTR) {
  }
  return true;
}

std::string deadlock_message(const std::string& what) {
  return "deadlock: every process waits and none can wake another (" + what + ")";
}

}  // namespace vyros
