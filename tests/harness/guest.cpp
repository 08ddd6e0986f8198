#include "guest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "services/core_services.h"
#include "services/files.h"

namespace vyros::test {
namespace {

namespace fs = std::filesystem;

// "name=path|name=path|..." from the build.
std::string lookup_image(const std::string& name) {
  // For the name b in "a=/x|b=/y", the first pass cuts out "a=/x", does not match and goes on at
  // index 5; the second finds no further bar, takes the rest and returns "/y".
  std::string table = VYROS_GUEST_IMAGES;
  size_t i = 0;
  while (i < table.size()) {
    size_t bar = table.find('|', i);
    if (bar == std::string::npos) bar = table.size();
    std::string entry = table.substr(i, bar - i);
    // Splitting at the first equals sign lets a path contain one itself. An entry without any is
    // skipped.
    size_t eq = entry.find('=');
    if (eq != std::string::npos && entry.substr(0, eq) == name) return entry.substr(eq + 1);
    i = bar + 1;
  }
  throw std::runtime_error("no guest image named " + name + " in this build");
}

// Gives null when the kernel has no files service; run_program then leaves stdout_text empty. The
// console is not a copy, so the pointer must not be used after the kernel is gone.
Console* quiet_core_services(Kernel& k) {
  add_core_services(k);
  FilesService* files = k.find_service<FilesService>();
  if (!files) return nullptr;
  files->console().set_echo(false);
  return &files->console();
}

// A list that is not empty passes unchanged, so its first element has to be argv[0] already.
std::vector<std::string> with_argv0(const std::string& name, std::vector<std::string> argv) {
  if (argv.empty()) argv.push_back(name);
  return argv;
}

// Reads both pipes to their end together, so that neither fills up while
// the other is being waited on.
void drain(int out_fd, std::string& out, int err_fd, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    // There is no timeout: this blocks until the other side writes or closes. A signal merely
    // restarts the wait.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up has to lead to a read as well, because a closed, empty pipe may report POLLHUP
      // without POLLIN, and only the read's 0 ends that stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so the finished pipe no longer wakes the loop. The
        // descriptor itself stays open for the caller to close.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
}

std::optional<std::string> host_file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  // Inserting an empty buffer sets the fail bit of s, which is not consulted: an empty file gives
  // an empty string, and nullopt is left for one that cannot be opened.
  s << in.rdbuf();
  return s.str();
}

void write_host_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

std::string guest_image_path(const std::string& name) { return lookup_image(name); }
std::string vyros_run_path() { return VYROS_RUN_PATH; }

Guest::Guest(const std::string& image_name, KernelConfig config, std::vector<std::string> argv)
    : kernel_(std::move(config)) {
  console_ = quiet_core_services(kernel_);
  kernel_.load(guest_image_path(image_name), with_argv0(image_name, std::move(argv)));
}

uint32_t Guest::sym(const std::string& name) const { return kernel_.image().require_symbol(name); }

RunOutcome Guest::try_call(const std::string& fn, const std::vector<uint32_t>& args) {
  return kernel_.call(sym(fn), args);
}

uint32_t Guest::call(const std::string& fn, const std::vector<uint32_t>& args) {
  RunOutcome o = try_call(fn, args);
  // An exit counts as a failure here too, since eax then holds no return value. ADD_FAILURE marks
  // the test even if something catches the exception, and the throw keeps the caller from using a
  // meaningless result.
  if (o.stop != Stop::Returned) {
    std::string what =
        o.stop == Stop::Exited ? "exited with status " + std::to_string(o.exit_status) : o.message;
    ADD_FAILURE() << "call of " << fn << " did not return: " << what;
    throw std::runtime_error("guest call of " + fn + " did not return: " + what);
  }
  return kernel_.last_eax();
}

uint64_t Guest::call64(const std::string& fn, const std::vector<uint32_t>& args) {
  uint32_t lo = call(fn, args);
  // cdecl returns the upper half in edx: edx 1 and eax 2 give 0x100000002.
  return uint64_t(kernel_.last_edx()) << 32 | lo;
}

std::array<uint8_t, 10> Guest::call_x87(const std::string& fn, const std::vector<uint32_t>& args) {
  call(fn, args);
  auto st0 = kernel_.last_st0();
  if (!st0) {
    ADD_FAILURE() << fn << " returned with an empty x87 stack";
    throw std::runtime_error(fn + " returned no x87 value");
  }
  return *st0;
}

long double Guest::call_ld(const std::string& fn, const std::vector<uint32_t>& args) {
  static_assert(sizeof(long double) >= 10, "host long double must hold an x87 extended value");
  std::array<uint8_t, 10> raw = call_x87(fn, args);
  // Cleared first because a long double usually occupies 12 or 16 bytes and the copy fills only
  // the first 10.
  long double v = 0;
  std::memcpy(&v, raw.data(), raw.size());
  return v;
}

int32_t Guest::serve(Service& service, uint32_t nr, std::initializer_list<uint32_t> slots) {
  // Checked before the copy, which would otherwise run past the end of args.slot.
  if (slots.size() > 6) throw std::invalid_argument("a call has six slots");
  SyscallArgs args;
  args.nr = nr;
  std::copy(slots.begin(), slots.end(), args.slot);
  for (const SyscallEntry& e : service.calls())
    if (e.nr == nr) return kernel_.serve(e, args);
  ADD_FAILURE() << service.name() << " serves no call " << nr;
  throw std::runtime_error(std::string(service.name()) + " serves no call " + std::to_string(nr));
}

uint32_t Guest::alloc(uint32_t n) { return kernel_.alloc_scratch(n); }

uint32_t Guest::str(std::string_view s) {
  // The extra byte is never written: scratch memory arrives zeroed, so it already is the
  // terminator. "abc" takes 4 bytes.
  uint32_t a = alloc(uint32_t(s.size() + 1));
  kernel_.memory().write(a, s.data(), uint32_t(s.size()));
  return a;
}

uint32_t Guest::bytes(const std::vector<uint8_t>& b) {
  // No terminator is added, so a guest that reads one byte too many hits the guard page at once.
  uint32_t a = alloc(uint32_t(b.size()));
  kernel_.memory().write_bytes(a, b);
  return a;
}

std::vector<uint8_t> Guest::read(uint32_t addr, uint32_t n) const {
  return kernel_.memory().read(addr, n);
}
std::string Guest::cstr(uint32_t addr) const { return kernel_.memory().read_cstr(addr); }

const std::string& Guest::output() const { return console_->output(); }
void Guest::set_stdin(std::string bytes) { console_->set_stdin(std::move(bytes)); }

ProgramRun run_program(const std::string& image_name, const std::vector<std::string>& args,
                       KernelConfig config, const std::function<void(Kernel&)>& setup) {
  Kernel k(std::move(config));
  Console* console = quiet_core_services(k);
  if (setup) setup(k);
  std::vector<std::string> argv{image_name};
  argv.insert(argv.end(), args.begin(), args.end());
  k.load(guest_image_path(image_name), argv);
  ProgramRun r;
  r.outcome = k.run();
  if (console) r.stdout_text = console->output();
  // The trace and output go into r because k is destroyed when this function returns.
  r.trace = k.trace();
  return r;
}

TempRoot::TempRoot() {
  // mkdtemp replaces the six X in place, so it needs a writable string, which then holds the real
  // name.
  std::string tmpl = (fs::temp_directory_path() / "vyros-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
  parent_ = fs::canonical(tmpl);
  path_ = parent_ / "root";
  fs::create_directory(path_);
}

TempRoot::~TempRoot() {
  // The comparison must come before the removal. Neither step throws on a finding or a failed
  // delete, as an exception leaving a destructor would end the process.
  for (const std::string& change : changes_outside())
    ADD_FAILURE() << "beside the guest root in " << parent_.string() << ": " << change;
  std::error_code ec;
  fs::remove_all(parent_, ec);
}

fs::path TempRoot::write_file(const std::string& rel, std::string_view bytes) const {
  write_host_file(path_ / rel, bytes);
  return path_ / rel;
}

fs::path TempRoot::write_file(const std::string& rel, const std::vector<uint8_t>& bytes) const {
  return write_file(rel,
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string TempRoot::read_file(const std::string& rel) const {
  std::optional<std::string> bytes = host_file_bytes(path_ / rel);
  if (!bytes) throw std::runtime_error("cannot read " + (path_ / rel).string());
  return *bytes;
}

bool TempRoot::exists(const std::string& rel) const {
  // The link itself is examined, not its target, so a dangling symbolic link counts as existing.
  return fs::exists(fs::symlink_status(path_ / rel));
}

fs::path TempRoot::write_outside(const std::string& rel, std::string_view bytes) {
  fs::path p = parent_ / rel;
  write_host_file(p, bytes);
  // The normal form makes "a/../b" and "b" one key and matches the relative paths that the listing
  // in changes_outside produces. Writing the same path again replaces the expected contents.
  outside_[fs::path(rel).lexically_normal()] = std::string(bytes);
  return p;
}

std::vector<std::string> TempRoot::changes_outside() const {
  std::vector<std::string> changes;
  // An entry is expected when it is a file written outside or a folder above one.
  auto expected = [this](const fs::path& rel) {
    // True when rel is a leading part of a recorded path, compared by whole components: with "a/b"
    // recorded, "a" and "a/b" are expected, while "a/c" and "ab" are new.
    return std::any_of(outside_.begin(), outside_.end(), [&rel](const auto& file) {
      return std::mismatch(rel.begin(), rel.end(), file.first.begin(), file.first.end()).first ==
             rel.end();
    });
  };
  std::error_code ec;
  for (fs::recursive_directory_iterator it(parent_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() == path_) {
      // The root belongs to the guest, so nothing below it is listed or compared.
      it.disable_recursion_pending();
      continue;
    }
    fs::path rel = it->path().lexically_relative(parent_);
    if (!expected(rel)) changes.push_back("new " + rel.string());
  }
  if (ec) changes.push_back("cannot list: " + ec.message());
  // The listing finds only additions; this second pass finds recorded files that were altered or
  // can no longer be opened.
  for (const auto& [rel, bytes] : outside_) {
    std::optional<std::string> now = host_file_bytes(parent_ / rel);
    if (!now)
      changes.push_back("gone " + rel.string());
    else if (*now != bytes)
      changes.push_back("changed " + rel.string());
  }
  return changes;
}

KernelConfig TempRoot::config() const {
  KernelConfig c;
  c.root = path_;
  return c;
}

CommandRun run_vyros_run(const std::vector<std::string>& args) {
  return run_command_from(-1, vyros_run_path(), args);
}

CommandRun run_vyros_run_from(int stdin_fd, const std::vector<std::string>& args) {
  return run_command_from(stdin_fd, vyros_run_path(), args);
}

CommandRun run_command(const std::string& path, const std::vector<std::string>& args) {
  return run_command_from(-1, path, args);
}

CommandRun run_command_from(int stdin_fd, const std::string& path,
                            const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = stdin_fd >= 0 ? stdin_fd : ::open("/dev/null", O_RDONLY);
    if (in != 0) ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]), ::close(err_pipe[0]), ::close(out_pipe[1]), ::close(err_pipe[1]);
    std::string cmd = path;
    std::vector<char*> argv{cmd.data()};
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(cmd.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  CommandRun r;
  drain(out_pipe[0], r.stdout_text, err_pipe[0], r.stderr_text);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string first_sample_difference(const std::vector<int16_t>& got,
                                    const std::vector<int16_t>& want) {
  size_t n = std::min(got.size(), want.size());
  // Even indexes are left samples and odd ones right: index 25 is frame 12, right. A differing
  // sample is reported ahead of a differing length.
  for (size_t i = 0; i < n; ++i)
    if (got[i] != want[i])
      return "frame " + std::to_string(i / 2) + (i % 2 ? " right: " : " left: ") +
             std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
  if (got.size() != want.size())
    return std::to_string(got.size() / 2) + " frames instead of " + std::to_string(want.size() / 2);
  return "";
}

}  // namespace vyros::test
