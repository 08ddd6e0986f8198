#include "debug/debugging.h"

#include <fstream>
#include <ostream>

#include "debug/gdb_server.h"
#include "debug/profiler.h"
#include "output_file.h"

namespace vyros {

Debugging::Debugging(DebugOptions options, std::string program)
    : options_(std::move(options)), program_(std::move(program)) {}

Debugging::~Debugging() = default;

void Debugging::attach(Kernel& kernel, std::ostream& log, std::function<void()> idle) {
  // The profiler first: it sees an instruction before gdb stops at it.
  if (options_.profiling()) {
    if (!profile_) profile_ = std::make_unique<Profile>(kernel.image());
    profiler_ = std::make_unique<Profiler>(kernel, *profile_);
  }
  if (options_.gdb_port && !debugged_) {
    debugged_ = true;
    server_ = std::make_unique<gdb::Server>(kernel, *options_.gdb_port, std::move(idle));
    log << program_ << ": waiting for gdb on 127.0.0.1:" << server_->port() << std::endl;
  }
}

void Debugging::detach() {
  server_.reset();
  profiler_.reset();
}

bool Debugging::finish(std::ostream& log) {
  if (!profile_) return true;
  if (options_.profile_top) profile_->write_top(log, options_.profile_top);
  if (options_.profile.empty()) return true;
  OutputFile file(options_.profile);
  std::string error = file.error();
  if (error.empty()) {
    std::ofstream out(file.temp_path());
    profile_->write_folded(out);
    out.close();
    if (!out) error = "cannot write " + options_.profile.string();
  }
  if (error.empty() && file.commit(&error)) return true;
  log << program_ << ": " << error << "\n";
  return false;
}

}  // namespace vyros
