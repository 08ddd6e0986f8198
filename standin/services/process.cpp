/*
 * Serves the exit call by handing the kernel its first argument, signed, as an exit request.
 */
#include "process.h"

#include "core/kernel.h"

namespace vyros {
namespace {

int32_t sys_exit(Kernel& k, const SyscallArgs& a) {
  k.request_exit(a.sarg(0));
  return 0;
}

}  // namespace

std::vector<SyscallEntry> ProcessService::calls() { return {{abi::call::exit, sys_exit}}; }

}  // namespace vyros
