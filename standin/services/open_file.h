// An open file description: what a descriptor refers to, shared by the
// descriptors dup() makes and by the processes that inherit it (so they
// share its position, and a pipe end stays open while any holds it).
#pragma once
#include <cstdint>
#include <limits>

#include <vyros/abi.h>

#include "core/wait.h"

namespace vyros {

class Kernel;

// The result of a read or write that cannot complete without waiting.
constexpr int32_t kWouldWait = std::numeric_limits<int32_t>::min();

class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // Results as the calls give them (bytes, or a negative errno), or
  // kWouldWait; bad guest memory is -14 and moves nothing.
  virtual int32_t read(Kernel& k, uint32_t buf, uint32_t count) = 0;
  virtual int32_t write(Kernel& k, uint32_t buf, uint32_t count) = 0;
  // A read into host memory (getkey): as read, without the guest.
  virtual int32_t read_bytes(uint8_t* out, uint32_t n) = 0;
  virtual int32_t seek(int64_t, int) { return -VYROS_ESPIPE; }
  // n bytes from offset, for a file map, without moving the position; the
  // bytes past the end are left alone. Only regular files have them (-19).
  virtual int32_t read_at(uint64_t, uint8_t*, uint32_t) { return -VYROS_ENODEV; }
  // What a read or write that gave kWouldWait waits for.
  virtual Wait read_wait() const { return {}; }
  virtual Wait write_wait() const { return {}; }

  // The console's own input or output (descriptors 0 to 2 at start).
  virtual bool is_console() const { return false; }

  // fd_set_nonblock: a read or write that would wait gives -11 instead.
  bool nonblock = false;
};

}  // namespace vyros
