// What a process waits for when a call of its cannot complete yet: the
// call is made again when the process next runs, and the scheduler runs it
// only once the wait may be over.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"

namespace vyros {

struct Wait {
  std::string what;  // for the deadlock report: "read of a pipe", "waitpid"
  // Whether the call may complete now (always set). Checked by the
  // scheduler between turns; the call is made again once it holds.
  std::function<bool()> ready;
  // A host descriptor whose readiness (poll events) may end the wait: the
  // host's standard input, a named pipe. Something outside the tree can
  // wake such a wait, so it is never a deadlock.
  int host_fd = -1;
  short events = 0;
  // Something outside may end it, though there is no descriptor to watch
  // (a named pipe's writer waiting for a reader): looked at again every
  // few milliseconds of host time.
  bool external = false;
  // On the virtual clock: when time alone may end it (a window event due
  // then); nullopt from it when time alone cannot. When every process
  // waits, the tree's clock moves on to the earliest of these.
  std::function<std::optional<uint64_t>()> due_us = nullptr;
};

}  // namespace vyros

namespace vyros {

// Waits, on the host, until one of the waits' host descriptors is ready, a
// few milliseconds have passed when one of them is external, or the
// deadline comes. False at once when none of them can be ended from
// outside: then nothing but another process could end them.
bool await_host(const std::vector<const Wait*>& waits, const Deadline& deadline);

// The one line that ends a run in a deadlock; what names the waits.
std::string deadlock_message(const std::string& what);

}  // namespace vyros
