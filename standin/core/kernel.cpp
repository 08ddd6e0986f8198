// Kernel, the stand-in kernel's public face: each call goes to its Impl
// (kernel_impl.h), and the services it was given are kept here.
#include "kernel.h"

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

#include "kernel_impl.h"

namespace vyros {

Kernel::Kernel(KernelConfig config) : impl_(std::make_unique<Impl>(*this, std::move(config))) {}
// Deleting impl_ needs the complete Impl, so this cannot be defaulted in kernel.h. Members go in
// reverse order: the services are destroyed while impl_ still exists.
Kernel::~Kernel() = default;

void Kernel::load(const std::string& elf_path, const std::vector<std::string>& argv) {
  impl_->load(elf_path, argv);
}

RunOutcome Kernel::run() {
  RunOutcome o = impl_->run();
  // Reached after a fault as after an exit, but not after call(). The outcome is already taken, so
  // services cannot alter it.
  for (auto& s : services_) s->after_run(*this);
  return o;
}

RunOutcome Kernel::run_slice(const SliceLimits& limits) {
  RunOutcome o = impl_->run_slice(limits);
  if (o.stop != Stop::Yielded)
    for (auto& s : services_) s->after_run(*this);
  return o;
}

uint64_t Kernel::limited_instructions() const { return impl_->run_instructions; }

void Kernel::wait(Wait w) { impl_->waiting = std::move(w); }
const std::optional<Wait>& Kernel::waiting() const { return impl_->waiting; }
void Kernel::clear_wait() { impl_->waiting.reset(); }
void Kernel::yield() {
  if (impl_->shared) impl_->yield_requested = true;
}

bool Kernel::sharing() const { return impl_->shared; }

void Kernel::end_turn() { impl_->yield_requested = true; }

void Kernel::set_process(ProcessTree* tree, int32_t pid) {
  impl_->tree = tree;
  impl_->pid = pid;
}
ProcessTree* Kernel::tree() const { return impl_->tree; }
int32_t Kernel::pid() const { return impl_->pid; }

AddressSpace& Kernel::address_space() { return *impl_->space; }
bool Kernel::add_code(uint32_t base, uint32_t size) { return impl_->add_code(base, size); }
void Kernel::drop_code(uint32_t base) { impl_->drop_code(base); }

RunOutcome Kernel::call(uint32_t function, const std::vector<uint32_t>& args) {
  return impl_->call(function, args);
}

uint32_t Kernel::last_eax() const { return impl_->eax; }
uint32_t Kernel::last_edx() const { return impl_->edx; }
std::optional<std::array<uint8_t, 10>> Kernel::last_st0() const { return impl_->st0; }

uint32_t Kernel::initial_stack_pointer() const { return impl_->initial_esp; }

GuestMemory& Kernel::memory() { return *impl_; }
const GuestMemory& Kernel::memory() const { return *impl_; }
const ElfImage& Kernel::image() const { return impl_->image; }
Clock& Kernel::clock() { return impl_->clock; }
const KernelConfig& Kernel::config() const { return impl_->config; }

uint32_t Kernel::alloc_scratch(uint32_t n) { return impl_->alloc_scratch(n); }

// All of the service's calls or none: a call served already, or listed
// twice, fails the whole registration.
void Kernel::add_service(std::unique_ptr<Service> s) {
  // Gathered apart from the table, so a throw in the loop leaves the table as it was.
  std::map<uint32_t, SyscallEntry> calls;
  for (SyscallEntry& e : s->calls()) {
    auto listed = calls.find(e.nr);
    // The calls listed so far are searched first, then the table: a service listing call 4 twice
    // fails on its second entry.
    const SyscallEntry* had = listed != calls.end() ? &listed->second : handler(e.nr);
    if (had)
      throw std::logic_error("service " + std::string(s->name()) + " registers call " +
                             std::to_string(e.nr) + " as " + e.name +
                             ", but it is registered already, as " + had->name);
    calls.emplace(e.nr, std::move(e));
  }
  // merge leaves behind keys already present; the loop has ruled those out, so every entry moves
  // over.
  impl_->table.merge(calls);
  services_.push_back(std::move(s));
}

int32_t Kernel::serve(const SyscallEntry& e, const SyscallArgs& a) { return impl_->serve(e, a); }

void Kernel::override_call(uint32_t nr, SyscallFn fn, const char* name) {
  impl_->table[nr] = SyscallEntry{nr, name, std::move(fn)};
}

// The pointer stays valid while other calls are added, but override_call assigns into the same
// entry: a wrapper must copy the old handler before it is installed.
const SyscallEntry* Kernel::handler(uint32_t nr) const {
  auto it = impl_->table.find(nr);
  return it == impl_->table.end() ? nullptr : &it->second;
}

void Kernel::request_exit(int32_t status) { impl_->request_exit(status); }
void Kernel::stop_for_output_limit() { impl_->stop_for_output_limit(); }

const std::vector<TraceRecord>& Kernel::trace() const { return impl_->trace->kept(); }

std::vector<TraceRecord> Kernel::trace_of(uint32_t nr) const {
  std::vector<TraceRecord> out;
  for (const TraceRecord& r : impl_->trace->kept())
    if (r.nr == nr) out.push_back(r);
  return out;
}

void Kernel::write_trace(std::ostream& out) const {
  for (const TraceRecord& r : impl_->trace->kept()) out << TraceLog::line(r) << '\n';
}

bool Kernel::finish_trace(std::string* error) { return impl_->trace->finish(error); }

// install_hooks adds the block hook only when an observer is already set, so a first one given
// later is never called.
void Kernel::observe_blocks(std::function<void(uint32_t)> f) {
  impl_->block_observer = std::move(f);
}

uint64_t Kernel::instructions_executed() const { return impl_->instructions; }
// Clears the running total only; the count held against instruction_limit is run_instructions,
// which this leaves alone.
void Kernel::reset_instruction_count() { impl_->instructions = 0; }

}  // namespace vyros
