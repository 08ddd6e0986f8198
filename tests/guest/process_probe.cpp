// Process probe: processes, pipes, descriptors, memory maps, file streams
// and keys through the runtime's wrappers, in the mode argv[1] names. It
// starts copies of itself from /bin/probe in the root as its children.
// A mode returns 0 when every check held, otherwise the number of the
// first that did not (and prints nothing else that a test would mistake).
#include <fcntl.h>
#include <gui.h>
#include <stdint.h>
#include <unistd.h>
#include <vyros/syscall.h>

#include "probe_args.h"

namespace {

constexpr const char* kSelf = "/bin/probe";

uint32_t length(const char* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

void say(int fd, const char* s) { write(fd, s, length(s)); }

void say_number(int fd, int32_t v) {
  char buf[16];
  int i = 15;
  buf[i] = '\n';
  uint32_t u = v < 0 ? uint32_t(-v) : uint32_t(v);
  do buf[--i] = char('0' + u % 10), u /= 10;
  while (u);
  if (v < 0) buf[--i] = '-';
  write(fd, buf + i, uint32_t(16 - i));
}

// Reads fd to its end into buf (at most n - 1 bytes, terminated).
int32_t read_all(int fd, char* buf, uint32_t n) {
  uint32_t done = 0;
  for (;;) {
    int32_t got = read(fd, buf + done, n - 1 - done);
    if (got < 0) return got;
    if (got == 0) break;
    done += uint32_t(got);
  }
  buf[done] = 0;
  return int32_t(done);
}

int spawn_self(const char* mode, const char* arg = nullptr) {
  char* argv[] = {const_cast<char*>(kSelf), const_cast<char*>(mode), const_cast<char*>(arg)};
  return spawn(kSelf, argv, arg ? 3 : 2);
}

int spawn_self_with(const char* mode, const char* arg, int in, int out) {
  char* argv[] = {const_cast<char*>(kSelf), const_cast<char*>(mode), const_cast<char*>(arg)};
  return spawn_ex(kSelf, argv, arg ? 3 : 2, uint32_t(in), uint32_t(out), uint32_t(-1), 0);
}

// ---- children ----------------------------------------------------------

// Prints its argument and exits with 7.
int child_print(const char* text) {
  say(1, text);
  return 7;
}

// Reads standard input to its end; 0 when it held `count` bytes of the
// pattern i % 251.
int child_drain(const char* count_text) {
  uint32_t want = 0;
  for (const char* c = count_text; *c; ++c) want = want * 10 + uint32_t(*c - '0');
  static char buf[4096];
  uint32_t seen = 0;
  for (int32_t got; (got = read(0, buf, sizeof buf)) > 0;)
    for (int32_t i = 0; i < got; ++i, ++seen)
      if (uint8_t(buf[i]) != uint8_t(seen % 251)) return 2;
  return seen == want ? 0 : 3;
}

int child_cat() {
  char buf[256];
  for (int32_t got; (got = read(0, buf, sizeof buf)) > 0;) write(1, buf, uint32_t(got));
  return 0;
}

[[noreturn]] int child_spin() {
  for (uint32_t i = 0;; ++i) asm volatile("" : "+r"(i));
}

// Computes for a few slices' worth of instructions, then prints.
int busy_print() {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 100000; ++i) asm volatile("" : "+r"(sum) : "r"(i));
  say(1, "busy done");
  return 0;
}

uint32_t ticks_ms() { return uint32_t(vyros::syscall0(vyros::SYS_ticks)); }

// Prints the time on the clock, then sleeps a tenth of a second, six times.
int ticker() {
  for (int i = 0; i < 6; ++i) {
    say(1, "tick ");
    say_number(1, int32_t(ticks_ms()));
    usleep(100000);
  }
  return 0;
}

// Plays one chunk of silence on the audio device (about 21 ms).
int audio_chunk() {
  static uint8_t silence[4096];
  if (vyros::syscall0(vyros::SYS_audio_init) < 0) return 2;
  return vyros::syscall2(vyros::SYS_audio_write, uint32_t(silence), sizeof silence) < 0 ? 3 : 0;
}

int fifo_writer(const char* path) {
  int fd = open(path, O_WRONLY, 0);
  if (fd < 0) return 2;
  say(fd, "through the fifo");
  close(fd);
  return 0;
}

// ---- parents -----------------------------------------------------------

// The child's standard output on a pipe; its status through waitpid.
int pipe_parent() {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  int pid = spawn_self_with("print", "hello from the child", -1, fds[1]);
  if (pid <= 1) return 2;
  close(fds[1]);
  char buf[64];
  if (read_all(fds[0], buf, sizeof buf) != 20 || !same(buf, "hello from the child")) return 3;
  int status = -1;
  if (waitpid(pid, &status, 0) != pid || status != 7) return 4;
  if (waitpid(pid, &status, 0) != -VYROS_ECHILD) return 5;
  if (waitpid(-1, &status, 1) != -VYROS_ECHILD) return 6;
  // fd_set_stdio for a plain spawn, and waitpid(-1, ...).
  if (pipe(fds) != 0 || fd_set_stdio(-1, fds[1], -1) != 0) return 7;
  pid = spawn_self("print", "second");
  if (pid <= 1) return 8;
  close(fds[1]);
  if (read_all(fds[0], buf, sizeof buf) != 6 || !same(buf, "second")) return 9;
  if (waitpid(-1, &status, 0) != pid || status != 7) return 10;
  if (fd_set_stdio(-1, 99, -1) != -VYROS_EBADF) return 11;
  if (spawn_self_with("print", "x", 99, -1) != -VYROS_EBADF) return 12;
  if (fd_set_stdio(-1, -1, -1) != 0) return 16;
  // A child that is not a program, one that is not there.
  char* none[] = {nullptr};
  if (spawn("/nothing", none, 0) != -VYROS_ENOENT) return 13;
  if (spawn("/bin", none, 0) != -VYROS_ENOEXEC) return 14;
  if (spawn(kSelf, (char* const*)0x10, 1) != -VYROS_EFAULT) return 15;
  return 0;
}

// dup, dup2 and a redirected standard output, passed on to a child.
int redirect() {
  int file = open("/out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0);
  if (file < 3) return 1;
  int saved = dup(1);
  if (saved < 3 || saved == file) return 2;
  if (dup2(file, 1) != 1 || dup2(file, file) != file) return 3;
  say(1, "one ");
  if (dup2(99, 1) != -VYROS_EBADF || dup(99) != -VYROS_EBADF) return 4;
  int pid = spawn_self("print", "two");
  int status = 0;
  if (pid <= 1 || waitpid(pid, &status, 0) != pid || status != 7) return 5;
  if (dup2(saved, 1) != 1) return 6;
  close(saved);
  say(file, " three");  // the position is shared: it follows the others
  close(file);
  char buf[64];
  int in = open("/out.txt", O_RDONLY, 0);
  if (in < 0 || read_all(in, buf, sizeof buf) < 0 || !same(buf, "one two three")) return 7;
  say(1, "back on the console\n");
  return 0;
}

// Fills a pipe without waiting, then through a child that drains it.
int full_pipe() {
  static char chunk[4096];
  int fds[2];
  if (pipe(fds) != 0 || fd_set_nonblock(fds[1], 1) != 0) return 1;
  uint32_t total = 0;
  int32_t r;
  while ((r = write(fds[1], chunk, sizeof chunk)) > 0) total += uint32_t(r);
  if (r != -VYROS_EAGAIN || total != 64 * 1024) return 2;
  if (fd_set_nonblock(fds[0], 1) != 0) return 3;
  while (read(fds[0], chunk, sizeof chunk) > 0) {
  }
  if (read(fds[0], chunk, sizeof chunk) != -VYROS_EAGAIN) return 4;
  close(fds[0]), close(fds[1]);
  // Blocking: 80000 bytes through 64 KiB, the writer waiting for the reader.
  constexpr uint32_t kBytes = 80000;
  if (pipe(fds) != 0) return 5;
  int pid = spawn_self_with("drain", "80000", fds[0], -1);
  if (pid <= 1) return 6;
  close(fds[0]);
  static char big[kBytes];
  for (uint32_t i = 0; i < kBytes; ++i) big[i] = char(i % 251);
  if (write(fds[1], big, kBytes) != int32_t(kBytes)) return 7;
  close(fds[1]);
  int status = -1;
  if (waitpid(pid, &status, 0) != pid || status != 0) return 8;
  // No reader left: -32, without the host taking a signal for it.
  if (pipe(fds) != 0) return 9;
  close(fds[0]);
  if (write(fds[1], "x", 1) != -VYROS_EPIPE) return 10;
  // The end of a pipe whose writers are gone.
  if (pipe(fds) != 0) return 11;
  close(fds[1]);
  if (read(fds[0], chunk, 1) != 0) return 12;
  return 0;
}

// A named pipe between this process and a child.
int fifo_pair() {
  if (mkfifo("/f") != 0) return 1;
  if (mkfifo("/f") != -VYROS_EEXIST) return 2;
  int in = open("/f", O_RDONLY, 0);
  if (in < 3) return 3;
  int pid = spawn_self("fifo-writer", "/f");
  if (pid <= 1) return 4;
  char buf[64];
  if (read_all(in, buf, sizeof buf) < 0 || !same(buf, "through the fifo")) return 5;
  int status = -1;
  if (waitpid(pid, &status, 0) != pid || status != 0) return 6;
  return 0;
}

// Reads the named pipe at path, fed from outside, and prints what came.
int fifo_read(const char* path) {
  int in = open(path, O_RDONLY, 0);
  if (in < 0) return 1;
  char buf[256];
  if (read_all(in, buf, sizeof buf) < 0) return 2;
  say(1, buf);
  return 0;
}

// A read of a pipe whose only writer is the reader itself.
int deadlock_self() {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  char c;
  read(fds[0], &c, 1);
  return 2;
}

// The child reads a pipe the parent holds open while the parent waits for it.
int deadlock_tree() {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  int pid = spawn_self_with("drain", "0", fds[0], -1);
  if (pid <= 1) return 2;
  int status;
  waitpid(pid, &status, 0);
  return 3;
}

// The parent still runs while its child computes without a call.
int spinning_child() {
  int pid = spawn_self("spin");
  if (pid <= 1) return 1;
  for (int i = 0; i < 3; ++i) say(1, "parent runs\n");
  int status;
  if (waitpid(pid, &status, 1) != 0) return 2;  // still running
  return 0;
}

// While the parent sleeps, its busy child runs to its end.
int sleeping_parent() {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  int pid = spawn_self_with("busy-print", nullptr, -1, fds[1]);
  if (pid <= 1) return 2;
  close(fds[1]);
  usleep(1000000);  // far longer than the child needs, however busy the host
  char buf[32];
  if (fd_set_nonblock(fds[0], 1) != 0 || read(fds[0], buf, sizeof buf) != 9) return 3;
  int status;
  if (waitpid(pid, &status, 0) != pid || status != 0) return 4;
  return 0;
}

int32_t raw_mmap(uint32_t addr, uint32_t length, uint32_t prot, uint32_t flags, int32_t fd,
                 uint32_t offset) {
  return vyros::syscall6(vyros::SYS_mmap, addr, length, prot, flags, uint32_t(fd), offset);
}

constexpr uint32_t kRead = 1, kWrite = 2, kExec = 4;
constexpr uint32_t kShared = 1, kPrivate = 2, kFixed = 0x10, kAnon = 0x20;

int maps() {
  auto* p = static_cast<uint8_t*>(mmap(nullptr, 3 * 4096, kRead | kWrite, kPrivate | kAnon, -1, 0));
  if (p == (void*)-1 || uint32_t(p) % 4096) return 1;
  for (uint32_t i = 0; i < 3 * 4096; ++i)
    if (p[i]) return 2;
  p[0] = 1, p[3 * 4096 - 1] = 2;
  // A file map: a copy from the offset on, zero past the file's end.
  static char data[4096 + 10];
  for (uint32_t i = 0; i < sizeof data; ++i) data[i] = char('a' + i % 26);
  if (writefile("/data.bin", data, sizeof data) != int(sizeof data)) return 3;
  int fd = open("/data.bin", O_RDONLY, 0);
  auto* f = static_cast<char*>(mmap(nullptr, 8192, kRead, kPrivate, fd, 4096));
  if (f == (void*)-1) return 4;
  for (uint32_t i = 0; i < 10; ++i)
    if (f[i] != data[4096 + i]) return 5;
  for (uint32_t i = 10; i < 8192; ++i)
    if (f[i]) return 6;
  // The refusals, each a value from -4095 to -1.
  struct Refused {
    uint32_t addr, length, prot, flags;
    int32_t fd;
    uint32_t offset;
    int32_t error;
  } refused[] = {
      {0, 4096, kRead, kShared, fd, 0, -VYROS_EINVAL},  // shared file map
      {0, 4096, kRead | kWrite | kExec, kPrivate | kAnon, -1, 0, -VYROS_EACCES},
      {0, 4096, kRead, kPrivate, fd, 100, -VYROS_EINVAL},  // offset not a page's
      {0, 4096, kRead, kPrivate, 77, 0, -VYROS_EBADF},
      {0, 300u << 20, kRead, kPrivate | kAnon, -1, 0, -VYROS_ENOMEM},  // past 256 MiB
      {0x1001, 4096, kRead, kPrivate | kAnon | kFixed, -1, 0, -VYROS_EINVAL},
      {0, 4096, kRead, kAnon, -1, 0, -VYROS_EINVAL},  // neither private nor shared
  };
  for (const Refused& r : refused)
    if (raw_mmap(r.addr, r.length, r.prot, r.flags, r.fd, r.offset) != r.error) return 7;
  // A fixed map where asked; a hint that is free is taken.
  int32_t fixed = raw_mmap(0x20000000, 4096, kRead | kWrite, kPrivate | kAnon | kFixed, -1, 0);
  if (fixed != 0x20000000) return 8;
  // The program's own image and stack cannot be unmapped; unaligned neither.
  char on_stack;
  uint32_t stack_page = uint32_t(&on_stack) & ~4095u;
  uint32_t image_page = uint32_t(&maps) & ~4095u;
  if (munmap((void*)stack_page, 4096) != -VYROS_EINVAL) return 9;
  if (munmap((void*)image_page, 4096) != -VYROS_EINVAL) return 10;
  if (munmap(p + 1, 4096) != -VYROS_EINVAL) return 11;
  if (munmap(p + 4096, 4096) != 0) return 12;
  if (p[0] != 1 || p[3 * 4096 - 1] != 2) return 13;  // the pages on either side stay
  if (munmap(f, 8192) != 0) return 14;
  say(1, "maps checked\n");
  p[4096] = 3;  // unmapped: a page fault
  return 15;
}

// Machine code for int f(int x) { return x + add; }: mov eax, [esp+4];
// add eax, imm32; ret.
struct AddCode {
  uint8_t bytes[10] = {0x8B, 0x44, 0x24, 0x04, 0x05, 0, 0, 0, 0, 0xC3};
  explicit AddCode(uint32_t add) {
    for (int i = 0; i < 4; ++i) bytes[5 + i] = uint8_t(add >> (8 * i));
  }
};

using AddFn = int (*)(int);

// Writes code to path and maps it readable and executable at addr (any
// address when 0; MAP_FIXED otherwise).
AddFn map_code(const char* path, const void* code, uint32_t n, uint32_t addr) {
  if (writefile(path, code, n) != int(n)) return nullptr;
  int fd = open(path, O_RDONLY, 0);
  int32_t at = raw_mmap(addr, 4096, kRead | kExec, kPrivate | (addr ? kFixed : 0), fd, 0);
  close(fd);
  return at < 0 && at > -4096 ? nullptr : reinterpret_cast<AddFn>(at);
}

// call far eax, which the emulator cannot translate: it stops in front.
const uint8_t kFarCall[] = {0xFF, 0xD8, 0xC3};

// Code written to a file, mapped and run; a new version mapped at the same
// address after munmap, then one mapped over it: each runs as written (and
// where code the emulator stopped in front of was, it no longer stops).
// Then a write into the code, which faults.
int code_maps() {
  AddFn gone = map_code("/code.bin", kFarCall, 3, 0);
  if (!gone || munmap((void*)gone, 4096) != 0) return 1;
  AddFn f = map_code("/code.bin", AddCode(1000).bytes, 10, uint32_t(gone));
  if (f != gone) return 1;
  say_number(1, f(7));
  say_number(1, f(8));  // translated by now
  uint32_t at = uint32_t(f);
  if (munmap((void*)f, 4096) != 0) return 2;
  if (map_code("/code.bin", AddCode(2000).bytes, 10, at) != f) return 3;
  say_number(1, f(7));
  if (map_code("/code2.bin", AddCode(3000).bytes, 10, at) != f) return 4;  // replaces it
  say_number(1, f(7));
  // Never writable and executable at once; no part of a code map is removed.
  if (raw_mmap(0, 4096, kWrite | kExec, kPrivate | kAnon, -1, 0) != -VYROS_EACCES) return 5;
  if (raw_mmap(0, 4096, kRead | kWrite | kExec, kPrivate | kAnon, -1, 0) != -VYROS_EACCES) return 6;
  auto* two = reinterpret_cast<uint8_t*>(raw_mmap(0, 8192, kRead | kExec, kPrivate | kAnon, -1, 0));
  if (uint32_t(two) % 4096 || munmap(two + 4096, 4096) != -VYROS_EINVAL) return 7;
  if (raw_mmap(uint32_t(two), 4096, kRead, kPrivate | kAnon | kFixed, -1, 0) != -VYROS_EINVAL)
    return 8;
  if (munmap(two, 8192) != 0) return 9;
  // At most 64 executable maps at once (f is one): the next is -12, and
  // one removed makes room again.
  static int32_t more[64];
  for (int32_t& m : more) m = raw_mmap(0, 4096, kExec, kPrivate | kAnon, -1, 0);
  if (more[62] < 0 && more[62] > -4096) return 11;
  if (more[63] != -VYROS_ENOMEM) return 12;
  if (munmap((void*)more[0], 4096) != 0) return 13;
  if (raw_mmap(0, 4096, kExec, kPrivate | kAnon, -1, 0) < 0) return 14;
  say(1, "code maps checked\n");
  *reinterpret_cast<volatile uint8_t*>(at) = 0x90;  // read-only: a page fault
  return 10;
}

// Code of the kind the stand-in stops in front of, mapped and called: the
// fault names it.
int mapped_screened(const char* kind) {
  static const uint8_t int0e[] = {0xCD, 0x0E, 0xC3};  // int $0x0e, not the page fault
  struct Code {
    const char* kind;
    const uint8_t* bytes;
    uint32_t n;
  } codes[] = {{"far-call", kFarCall, 3}, {"int0e", int0e, 3}};
  for (const Code& c : codes)
    if (same(kind, c.kind)) {
      AddFn f = map_code("/screened.bin", c.bytes, c.n, 0);
      if (!f) return 1;
      f(0);
      return 2;
    }
  return 3;
}

int streams() {
  int h = vyrfs_stream_begin("/s.txt");
  if (h < 0) return 1;
  if (vyrfs_stream_write(h, "part one, ", 10) != 10 || vyrfs_stream_write(h, "part two", 8) != 8)
    return 2;
  if (access("/s.txt", 0) == 0) return 3;  // not there before the end
  if (vyrfs_stream_end(h) != 0) return 4;
  int in = open("/s.txt", O_RDONLY, 0);
  char buf[64];
  if (in < 0 || read_all(in, buf, sizeof buf) != 18 || !same(buf, "part one, part two")) return 5;
  if (vyrfs_stream_end(h) != -VYROS_EBADF || vyrfs_stream_write(h, "x", 1) != -VYROS_EBADF)
    return 6;
  int handles[16];
  for (int& one : handles)
    if ((one = vyrfs_stream_begin("/many.txt")) < 0) return 7;
  if (vyrfs_stream_begin("/many.txt") != -VYROS_EMFILE) return 8;
  // One left open at exit: nothing of it stays.
  if (vyrfs_stream_end(handles[0]) != 0) return 9;
  int left = vyrfs_stream_begin("/abandoned.txt");
  if (left < 0 || vyrfs_stream_write(left, "lost", 4) != 4) return 10;
  return 0;
}

// 256 descriptors per process, 64 processes per tree.
int limits() {
  int opened = 0;
  int fd;
  while ((fd = dup(0)) >= 0) ++opened;
  if (fd != -VYROS_EMFILE || opened != 256 - 3) return 1;
  int fds[2];
  if (pipe(fds) != -VYROS_EMFILE) return 2;
  for (int i = 3; i < 256; ++i) close(i);
  // Children that wait for the end of a pipe this process holds.
  if (pipe(fds) != 0) return 3;
  int children = 0, pid;
  while ((pid = spawn_self_with("drain", "0", fds[0], -1)) > 0) ++children;
  if (pid != -VYROS_EAGAIN || children != 63) return 4;
  close(fds[1]);
  int status;
  for (int i = 0; i < children; ++i)
    if (waitpid(-1, &status, 0) <= 1 || status != 0) return 5;
  if (waitpid(-1, &status, 0) != -VYROS_ECHILD) return 6;
  return 0;
}

// Prints each key's code on a line of its own until the input ends or q.
int keys() {
  for (;;) {
    int key = getkey();
    say_number(1, key);
    if (key < 0 || key == 'q') return 0;
  }
}

// Waits for the window's next event and prints it: lines "event TYPE",
// "key KEY", "at MS".
int wait_and_print(int w) {
  gui_event e;
  int got = gui_wait_event(w, &e);
  uint32_t now = ticks_ms();
  if (got != 1) return 20 + got;
  say(1, "event ");
  say_number(1, e.type);
  say(1, "key ");
  say_number(1, e.key);
  say(1, "at ");
  say_number(1, int32_t(now));
  return 0;
}

// The first process waits for a window event while its child (the mode
// named) runs.
int event_wait(const char* child_mode) {
  int w = gui_create("waiting", "");
  if (w < 0) return 1;
  int pid = spawn_self(child_mode);
  if (pid <= 1) return 2;
  if (int failed = wait_and_print(w)) return failed;
  int status = -1;
  if (waitpid(pid, &status, 0) != pid) return 3;
  return status;
}

// After the automatic close, a child comes and goes: no second close.
int close_then_spawn() {
  int w = gui_create("closing", "");
  if (w < 0) return 1;
  if (int failed = wait_and_print(w)) return failed;
  int status = -1;
  int pid = spawn_self("print", "child\n");
  if (pid <= 1 || waitpid(pid, &status, 0) != pid || status != 7) return 2;
  gui_event e;
  return gui_wait_event(w, &e) == 0 ? 0 : 3;
}

int attach_parent() {
  int w = gui_create("parent", "");
  if (w < 0) return 1;
  char number[2] = {char('0' + w), 0};
  int pid = spawn_self("attach", number);
  int status = -1;
  if (pid <= 1 || waitpid(pid, &status, 0) != pid) return 2;
  return status;
}

int attach_child(const char* number) {
  int w = number[0] - '0';
  if (gui_create("child", "") != -VYROS_EEXIST) return 7;  // one window for the tree
  if (gui_begin(w) != -VYROS_EBADF) return 3;              // not its window yet
  if (gui_attach(uint32_t(w) + 5, 0) != -VYROS_EBADF) return 4;
  if (gui_attach(uint32_t(w), 0) != 0) return 5;
  if (gui_begin(w) != 0 || gui_present(w) != 0) return 6;
  return 0;
}

// Spawns the program at path over and over while the host may swap a
// folder on its way for a link out of the root: each try either starts it
// (a child that exits with 7) or is refused; a file that is no program,
// such as the one outside, must never be reached (-8). Goes on until the
// program has started 100 times, however the host's swaps fall; 0 when
// that held.
int spawn_tries(const char* path) {
  char* argv[] = {const_cast<char*>(path), const_cast<char*>("print"), const_cast<char*>("")};
  int started = 0;
  for (int i = 0; i < 1000000 && started < 100; ++i) {
    int pid = spawn(path, argv, 3);
    if (pid == -VYROS_ENOEXEC) return 1;
    if (pid <= 0) continue;
    int status = -1;
    if (waitpid(pid, &status, 0) != pid || status != 7) return 2;
    ++started;
  }
  return started == 100 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 50;
  const char* mode = argv[1];
  const char* arg = argc > 2 ? argv[2] : "";
  struct Mode {
    const char* name;
    int (*run)();
  };
  static const Mode plain[] = {
      {"pipe", pipe_parent},
      {"redirect", redirect},
      {"full-pipe", full_pipe},
      {"fifo", fifo_pair},
      {"deadlock", deadlock_self},
      {"deadlock-tree", deadlock_tree},
      {"spinning", spinning_child},
      {"maps", maps},
      {"code-maps", code_maps},
      {"streams", streams},
      {"keys", keys},
      {"cat", child_cat},
      {"spin", child_spin},
      {"attach-parent", attach_parent},
      {"limits", limits},
      {"sleeping-parent", sleeping_parent},
      {"busy-print", busy_print},
      {"ticker", ticker},
      {"audio-chunk", audio_chunk},
      {"close-then-spawn", close_then_spawn},
  };
  for (const Mode& m : plain)
    if (same(mode, m.name)) return m.run();
  if (same(mode, "print")) return child_print(arg);
  if (same(mode, "drain")) return child_drain(arg);
  if (same(mode, "fifo-writer")) return fifo_writer(arg);
  if (same(mode, "fifo-read")) return fifo_read(arg);
  if (same(mode, "attach")) return attach_child(arg);
  if (same(mode, "event-wait")) return event_wait(arg);
  if (same(mode, "mapped-screened")) return mapped_screened(arg);
  if (same(mode, "spawn-tries")) return spawn_tries(arg);
  return 51;
}
