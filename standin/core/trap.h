// What a guest passes in one int 0x80 trap, and the record the kernel keeps.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <vyros/abi.h>

namespace vyros {

class Kernel;

// eax = number; slots in ebx, ecx, edx, esi, edi, ebp.
struct SyscallArgs {
  uint32_t nr = 0;
  uint32_t slot[6] = {};
  int32_t sarg(int i) const { return static_cast<int32_t>(slot[i]); }
};

// Result for a call the stand-in does not serve.
constexpr int32_t kENOSYS = -VYROS_ENOSYS;
// Result for a call whose guest pointer is not readable or writable.
constexpr int32_t kEFAULT = -VYROS_EFAULT;
// Result for a call whose handler failed in any other way.
constexpr int32_t kEIO = -VYROS_EIO;

using SyscallFn = std::function<int32_t(Kernel&, const SyscallArgs&)>;

struct SyscallEntry {
  SyscallEntry() = default;
  SyscallEntry(uint32_t number, const char* call_name, SyscallFn handler)
      : nr(number), name(call_name), fn(std::move(handler)) {}
  // Call `number` of the call table in <vyros/abi.h>, under its name there;
  // std::logic_error for a number the table does not have.
  SyscallEntry(uint32_t number, SyscallFn handler);

  uint32_t nr = 0;
  const char* name = "";
  SyscallFn fn;
};

inline SyscallEntry::SyscallEntry(uint32_t number, SyscallFn handler)
    : SyscallEntry(number, abi::call_name(number), std::move(handler)) {
  if (!name)
    throw std::logic_error("call " + std::to_string(number) + " has no row in the call table");
}

struct TraceRecord {
  uint64_t seq = 0;      // 0, 1, 2, ... in call order
  uint64_t time_us = 0;  // kernel clock when the call was made
  int32_t pid = 1;       // the process that made it
  uint32_t nr = 0;
  uint32_t slot[6] = {};  // raw register values at the trap
  int32_t result = 0;
  bool served = false;  // false: no handler, the guest got -38
  std::string name;     // handler name, or "unknown"
};

}  // namespace vyros
