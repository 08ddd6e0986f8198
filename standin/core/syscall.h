// What a guest passes in one int 0x80 trap, and the record the kernel keeps.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vyros {

class Kernel;

// eax = number; slots in ebx, ecx, edx, esi, edi, ebp.
struct SyscallArgs {
  uint32_t nr = 0;
  uint32_t slot[6] = {};
  int32_t sarg(int i) const { return static_cast<int32_t>(slot[i]); }
};

// Result for a call the stand-in does not serve.
constexpr int32_t kENOSYS = -38;
// Result for a call whose guest pointer is not readable or writable.
constexpr int32_t kEFAULT = -14;

using SyscallFn = std::function<int32_t(Kernel&, const SyscallArgs&)>;

struct SyscallEntry {
  uint32_t nr;
  const char* name;
  SyscallFn fn;
};

struct TraceRecord {
  uint64_t seq = 0;       // 0, 1, 2, ... in call order
  uint64_t time_us = 0;   // kernel clock when the call was made
  uint32_t nr = 0;
  uint32_t slot[6] = {};  // raw register values at the trap
  int32_t result = 0;
  bool served = false;    // false: no handler, the guest got -38
  std::string name;       // handler name, or "unknown"
};

}  // namespace vyros
