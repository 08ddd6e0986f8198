// Debugging and profiling the processes of a session: a gdb server for
// the first process, and one profile of every process's instructions.
// Nothing of it is attached to a kernel unless the options ask for it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "core/kernel.h"

namespace vyros {

class Profile;
class Profiler;
namespace gdb {
class Server;
}

struct DebugOptions {
  std::optional<uint16_t> gdb_port;  // 0: a free port, named on standard error
  std::filesystem::path profile;     // folded stacks written here
  uint32_t profile_top = 0;          // functions in the table on standard error; 0: none
  bool profiling() const { return !profile.empty() || profile_top > 0; }
};

class Debugging {
 public:
  // program names the command in messages.
  Debugging(DebugOptions options, std::string program);
  ~Debugging();
  Debugging(const Debugging&) = delete;
  Debugging& operator=(const Debugging&) = delete;

  // Before a loaded kernel runs: what the options ask for is attached to it
  // until detach(); idle is called while the process waits for gdb. Throws
  // std::runtime_error when gdb's port cannot be had.
  void attach(Kernel& kernel, std::ostream& log, std::function<void()> idle = {});
  void detach();
  // After the last process: writes the profile and its table. False, with
  // a line on log, when the profile file could not be written.
  bool finish(std::ostream& log);

 private:
  DebugOptions options_;
  std::string program_;
  bool debugged_ = false;  // gdb had the first process
  std::unique_ptr<gdb::Server> server_;
  std::unique_ptr<Profile> profile_;
  std::unique_ptr<Profiler> profiler_;
};

}  // namespace vyros
