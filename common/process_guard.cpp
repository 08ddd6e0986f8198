#include "process_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

// mimalloc, where a command is linked with it, aborts on a failed `new`
// rather than calling the handler of the standard library; its own error
// hook is called first.
extern "C" void mi_register_error(void (*handler)(int error, void* arg), void* arg)
    __attribute__((weak));

namespace vyros {
namespace {

void on_allocator_error(int error, void*) {
  if (error == ENOMEM) out_of_host_memory();
}

// The remembered names live in fixed slots, so that a signal handler can
// read them without taking a lock or touching the heap. A slot is free (0),
// being written (1) or holds a name (2); the handler reads only the last.
constexpr int kSlots = 64;
struct Slot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
Slot g_slots[kSlots];
// Set once a handler has started removing: no slot is reused after that.
std::atomic<bool> g_removing{false};

int g_broken_pipe_status = 74;
char g_stdout_gone[256];
char g_pipe_gone[256];
char g_no_memory[256] = "out of host memory\n";

void put_line(const char* line) {
  ssize_t ignored = ::write(STDERR_FILENO, line, std::strlen(line));
  (void)ignored;
}

void format_line(char* out, size_t size, const char* program, const char* text) {
  size_t n = std::strlen(program);
  if (n + std::strlen(text) + 1 > size) n = 0;
  std::memcpy(out, program, n);
  std::strcpy(out + n, text);
}

bool stdout_has_no_reader() {
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
}

void on_ending_signal(int signal) {
  remove_partial_files();
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered as the handler returns
}

void on_broken_pipe(int) {
  remove_partial_files();
  put_line(stdout_has_no_reader() ? g_stdout_gone : g_pipe_gone);
  ::_exit(g_broken_pipe_status);
}

void install(int signal, void (*handler)(int), bool keep_ignored) {
  struct sigaction old {};
  if (keep_ignored && sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, s);
  sigaction(signal, &action, nullptr);
}

// Opens /dev/null on each of descriptors 0 to 2 that is closed. Without
// /dev/null there is nothing safe to put there: the command stops.
void fill_standard_descriptors(const char* program) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null != fd) {
      char line[256];
      format_line(line, sizeof line, program,
                  ": cannot open /dev/null for a closed standard descriptor\n");
      put_line(line);
      ::_exit(1);
    }
  }
}

}  // namespace

void guard_process(const char* program, int broken_pipe_status) {
  fill_standard_descriptors(program);
  g_broken_pipe_status = broken_pipe_status;
  format_line(g_stdout_gone, sizeof g_stdout_gone, program,
              ": standard output was closed by its reader (broken pipe)\n");
  format_line(g_pipe_gone, sizeof g_pipe_gone, program,
              ": an output's reader has gone (broken pipe)\n");
  format_line(g_no_memory, sizeof g_no_memory, program, ": out of host memory\n");
  std::set_new_handler(out_of_host_memory);
  if (mi_register_error) mi_register_error(on_allocator_error, nullptr);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) install(s, on_ending_signal, true);
  // Even when ignored at start: a write to a pipe without a reader would
  // then fail unseen and the command would report success.
  install(SIGPIPE, on_broken_pipe, false);
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&set, s);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void out_of_host_memory() {
  remove_partial_files();
  put_line(g_no_memory);
  ::_exit(kExitOutOfMemory);
}

void remove_partial_files() {
  g_removing.store(true);
  for (Slot& slot : g_slots)
    if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
  // Folders last, once the files remembered in them are gone.
  for (Slot& slot : g_slots)
    if (slot.state.load(std::memory_order_acquire) == 2) ::rmdir(slot.path);
}

int remember_partial_file(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int free = 0;
    if (g_removing.load() || !g_slots[i].state.compare_exchange_strong(free, 1)) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].state.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

void forget_partial_file(int ticket) {
  if (ticket >= 0 && ticket < kSlots) g_slots[ticket].state.store(0, std::memory_order_release);
}

}  // namespace vyros
