// Shared helpers of the stream, printf and scanf tests: the stream record's
// field offsets (generated from the guest compiler), argument words that may be texts, a recorder
// of descriptor writes, a runtime image with hand-made descriptor streams and memory streams, and a
// scripted descriptor to read.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "file_layout.h"
#include "harness/guest.h"

namespace stdio_test {

using vyros::Kernel;
using vyros::SyscallArgs;
using vyros::test::Guest;

constexpr uint32_t kSysWrite = 1, kSysRead = 3;
constexpr int32_t kFail = -1;

// FILE field offsets, as the guest compiler lays out the record.
constexpr uint32_t kKind = file_layout::kind, kFd = file_layout::fd, kPath = file_layout::path,
                   kData = file_layout::data, kLen = file_layout::len, kCap = file_layout::cap,
                   kOutBuf = file_layout::out_buf, kOutSize = file_layout::out_size,
                   kError = file_layout::error, kPos = file_layout::pos, kEof = file_layout::eof;
constexpr uint32_t kFileBytes = file_layout::record_size;

// One argument word, or a text that is copied into the guest per case.
struct Arg {
  uint32_t word = 0;
  const char* text = nullptr;
  Arg(int v) : word(static_cast<uint32_t>(v)) {}
  Arg(uint32_t v) : word(v) {}
  Arg(const char* t) : text(t) {}
};

struct Write {
  uint32_t fd;
  std::string bytes;
  bool operator==(const Write&) const = default;
};

inline void PrintTo(const Write& w, std::ostream* os) {
  *os << "(" << w.fd << ", \"" << w.bytes << "\")";
}

// Every descriptor write, in order. The kernel takes at most `take` bytes
// per write (0: all); the write with index fail_from and every later one
// fail. Attach once; the log must not move afterwards.
struct WriteLog {
  std::vector<Write> writes;
  uint32_t take = 0;
  size_t fail_from = SIZE_MAX;

  void attach(Guest& g) {
    g.kernel().override_call(kSysWrite, [this](Kernel& k, const SyscallArgs& a) {
      size_t index = writes.size();
      uint32_t n = take && take < a.slot[2] ? take : a.slot[2];
      auto bytes = k.memory().read(a.slot[1], n);
      writes.push_back({a.slot[0], std::string(bytes.begin(), bytes.end())});
      return index >= fail_from ? -1 : static_cast<int32_t>(n);
    });
  }

  // The bytes of each write, without the descriptors.
  std::vector<std::string> pieces() const {
    std::vector<std::string> out;
    for (const Write& w : writes) out.push_back(w.bytes);
    return out;
  }
};

// A runtime image, with streams made on it for a test.
struct StdioGuest {
  Guest g{"runtime_test_image"};

  // A descriptor stream record made by hand, at position pos.
  uint32_t descriptor_stream(int32_t fd, int32_t pos = 0) {
    uint32_t f = g.alloc(kFileBytes);
    g.set_u32(f + kKind, 1);
    g.set_u32(f + kFd, static_cast<uint32_t>(fd));
    g.set_u32(f + kPos, static_cast<uint32_t>(pos));
    return f;
  }

  // A memory stream from open_memstream; the caller's two locations start
  // out as 0xDDDDDDDD, so a test sees whether the library set them.
  struct Memstream {
    uint32_t f, buf_loc, size_loc;
  };
  Memstream memstream() {
    Memstream m{0, g.alloc(4), g.alloc(4)};
    g.set_u32(m.buf_loc, 0xDDDDDDDD);
    g.set_u32(m.size_loc, 0xDDDDDDDD);
    m.f = g.call("open_memstream", {m.buf_loc, m.size_loc});
    return m;
  }
};

// A descriptor that yields `bytes`, then `at_end` for every later read,
// recording each request.
struct ScriptedInput {
  std::string bytes;
  int32_t at_end;
  size_t next = 0;
  std::vector<SyscallArgs> reads;

  explicit ScriptedInput(std::string b, int32_t end = 0) : bytes(std::move(b)), at_end(end) {}

  void attach(Guest& g) {
    g.kernel().override_call(kSysRead, [this](Kernel& k, const SyscallArgs& a) -> int32_t {
      reads.push_back(a);
      if (next >= bytes.size()) return at_end;
      uint32_t n = std::min<uint32_t>(a.slot[2], static_cast<uint32_t>(bytes.size() - next));
      k.memory().write(a.slot[1], bytes.data() + next, n);
      next += n;
      return static_cast<int32_t>(n);
    });
  }
};

}  // namespace stdio_test
