// What vyros-run reads and writes besides the guest's own files: programs
// of any size or kind are refused in one line, the trace is streamed to its
// file and a trace that cannot be written fails the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/exit_status.h"
#include "guest.h"
#include "services/core_services.h"
#include "services/wav_stream.h"

using namespace vyros;
using namespace vyros::test;

namespace {

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RunInputsOutputs : public ::testing::Test {
 protected:
  TempRoot dir;
};

// vyros-run as a child process whose standard descriptors are the given
// ones; -1 leaves one closed.
pid_t spawn_vyros_run(const std::vector<std::string>& args, std::array<int, 3> fds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    if (fds[fd] < 0)
      posix_spawn_file_actions_addclose(&actions, fd);
    else if (fds[fd] != fd)
      posix_spawn_file_actions_adddup2(&actions, fds[fd], fd);
  }
  std::string path = vyros_run_path();
  std::vector<std::string> copy = args;
  std::vector<char*> argv{path.data()};
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start vyros-run");
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::string read_fd(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  return out;
}

// How many descriptors of the process lead into the folder.
int files_open_in(pid_t pid, const std::filesystem::path& folder) {
  int n = 0;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::filesystem::path target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().starts_with(folder.string() + "/")) ++n;
  }
  return n;
}

}  // namespace

// A FIFO without a writer or a device would keep a reader waiting: refused
// at once, like a file too large.
TEST_F(RunInputsOutputs, ProgramsThatCannotBeLoadedAreRefusedInOneLine) {
  std::filesystem::path huge = dir.path() / "huge";
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, 200u << 20);  // sparse: no disk used
  std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct {
    std::string program;
    std::string err;
  } cases[] = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {huge.string(), "too large for a program"},
      {dir.path().string(), "is a folder"},
  };
  for (auto& t : cases) {
    CommandRun r = run_vyros_run({t.program});
    EXPECT_EQ(r.exit_status, kExitBadImage) << t.program << ": " << r.stderr_text;
    EXPECT_TRUE(contains(r.stderr_text, "vyros-run: " + t.program + ": ")) << r.stderr_text;
    EXPECT_TRUE(contains(r.stderr_text, t.err)) << r.stderr_text;
    EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
  }
}

// Every output is checked before the guest starts: the run ends at once
// with 74 and one line per output, naming the path as given. The probe
// would print its arguments had it run.
TEST_F(RunInputsOutputs, OutputsThatCannotBeWrittenAreRefusedBeforeTheRun) {
  std::string probe = guest_image_path("startup_probe");
  std::filesystem::path root = dir.path();
  // Named as --png-pattern out-%s gives them for --png-at 1.
  ASSERT_EQ(::mkfifo((root / "fifo-1s").c_str(), 0600), 0);  // no reader: opening it would block
  std::filesystem::create_directory(root / "folder-1s");
  struct Destination {
    std::string path;
    std::string why;
  } destinations[] = {
      {(root / "no-such-folder" / "out-1s").string(), "No such file or directory"},
      {(root / "fifo-1s").string(), "is a pipe, not a file"},
      {(root / "folder-1s").string(), "is a folder"},
      {"/dev/full", "is a device, not a file"},
  };
  for (const char* option : {"--trace", "--wav", "--png", "--png-pattern"}) {
    for (const Destination& d : destinations) {
      SCOPED_TRACE(std::string(option) + " " + d.path);
      std::vector<std::string> args = {option, d.path};
      if (std::string(option) == "--png-pattern") {
        if (!d.path.ends_with("-1s")) continue;
        args = {"--png-at", "1", option, d.path.substr(0, d.path.size() - 2) + "%s"};
      }
      args.insert(args.end(), {probe, "args", "ran"});
      CommandRun r = run_vyros_run(args);
      EXPECT_EQ(r.exit_status, kExitOutputFailed);
      EXPECT_EQ(r.stderr_text, "vyros-run: cannot write " + d.path + ": " + d.why + "\n");
      EXPECT_EQ(r.stdout_text, "");
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 2);
}

// The file gets every call as it is made, while memory keeps only as many
// as asked for; the file's lines are those write_trace gives.
TEST_F(RunInputsOutputs, TraceIsStreamedWholeWhileMemoryKeepsItsBound) {
  std::filesystem::path file = dir.path() / "trace.txt";
  KernelConfig c;
  c.trace_file = file;
  c.trace_kept = 3;
  Kernel k(c);
  add_core_services(k);
  k.load(guest_image_path("startup_probe"), {"startup_probe", "args", "a", "b", "c", "d"});
  RunOutcome o = k.run();
  ASSERT_EQ(o.stop, Stop::Exited) << o.message;
  EXPECT_FALSE(std::filesystem::exists(file)) << "in place before the run was finished";
  std::string error;
  ASSERT_TRUE(k.finish_trace(&error)) << error;
  std::string all = read_all(file);
  ASSERT_EQ(std::count(all.begin(), all.end(), '\n'), 13)
      << all;  // text and newline of 6 arguments, exit
  EXPECT_EQ(k.trace().size(), 3u);
  EXPECT_EQ(k.trace().back().seq, 2u);
  std::ostringstream kept;
  k.write_trace(kept);
  EXPECT_EQ(all.substr(0, kept.str().size()), kept.str());
  EXPECT_TRUE(contains(all, "\n12 t=0us pid=1 2 exit(")) << all;
}

TEST(UndefinedBehaviourTrap, Ud2IsNamedWithItsSymbol) {
  ProgramRun r = run_program("fault_probe", {"ud2"});
  ASSERT_EQ(r.outcome.stop, Stop::Fault);
  EXPECT_EQ(r.outcome.fault, FaultKind::InvalidInstruction);
  EXPECT_TRUE(contains(r.outcome.message, "(ud2: undefined-behaviour trap) at 0x"))
      << r.outcome.message;
  EXPECT_TRUE(contains(r.outcome.message, "(in invalid_instruction)")) << r.outcome.message;
  ProgramRun other = run_program("fault_probe", {"hlt"});
  EXPECT_FALSE(contains(other.outcome.message, "ud2")) << other.outcome.message;
}

// With standard descriptors closed, the files vyros-run opens would take
// their numbers and receive the guest's console text; they never do.
TEST_F(RunInputsOutputs, ClosedStandardDescriptorsNeverBecomeAnOutput) {
  std::string probe = guest_image_path("startup_probe");
  const std::string text = "console-text";
  struct Case {
    const char* option;
    std::array<int, 3> fds;
  } cases[] = {
      {"--trace", {0, -1, 2}},
      {"--trace", {-1, -1, -1}},
      {"--wav", {0, -1, 2}},
      {"--wav", {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.fds[0] < 0 ? ", 0 to 2 closed" : ", 1 closed"));
    std::filesystem::path out = dir.path() / "out";
    int status = wait_for(spawn_vyros_run({c.option, out.string(), probe, "args", text}, c.fds));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;  // argc
    std::string bytes = read_all(out);
    EXPECT_FALSE(contains(bytes, text)) << bytes;
    if (std::string(c.option) == "--wav") {
      SF_INFO info{};
      SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
      EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
      if (f) sf_close(f);
      EXPECT_EQ(info.frames, 0);
    } else {
      EXPECT_TRUE(bytes.starts_with("0 t=0us pid=1 1 write(0x1, ")) << bytes;
    }
    std::filesystem::remove(out);
  }
}

// A reader of standard output that has gone ends the run at once: one
// line, status 74, and the outputs of the run are absent.
TEST_F(RunInputsOutputs, BrokenPipeOnStandardOutputEndsTheRunWith74) {
  int out[2], err[2];  // not inherited but as standard descriptors
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  std::filesystem::path wav = dir.path() / "out.wav";
  pid_t pid =
      spawn_vyros_run({"--wav", wav.string(), guest_image_path("console_probe"), "flood", "64"},
                      {0, out[1], err[1]});
  ::close(out[0]);  // no reader left
  ::close(out[1]);
  ::close(err[1]);
  std::string said = read_fd(err[0]);
  ::close(err[0]);
  int status = wait_for(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitOutputFailed) << status;
  EXPECT_EQ(said, "vyros-run: standard output was closed by its reader (broken pipe)\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Ended by a signal while its outputs are open, vyros-run leaves nothing
// of them: they have no name before they are complete.
TEST_F(RunInputsOutputs, SignalsLeaveNoPartialOutputs) {
  std::string spin = guest_image_path("fault_probe");
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    std::filesystem::path root = dir.path();
    pid_t pid = spawn_vyros_run({"--time-limit", "60", "--wav", (root / "out.wav").string(),
                                 "--trace", (root / "trace.txt").string(), spin, "spin"},
                                {0, 1, 2});
    // Both outputs are open once the run is under way.
    for (int i = 0; i < 2000 && files_open_in(pid, root) < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(files_open_in(pid, root), 2);
    ::kill(pid, signal);
    int status = wait_for(pid);
    if (signal == SIGPIPE)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitOutputFailed) << status;
    else
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(std::filesystem::is_empty(root));
  }
}

namespace {

// A file system of one file for libsndfile's virtual I/O that keeps only
// the first bytes written (where the header goes) and reads zeros past
// them: a WAV stream's header at lengths no disk should be asked to hold.
struct HeaderOnlyFile {
  static constexpr sf_count_t kKept = 1 << 16;
  std::vector<char> head = std::vector<char>(kKept);
  sf_count_t length = 0, pos = 0;

  static HeaderOnlyFile& of(void* user) { return *static_cast<HeaderOnlyFile*>(user); }
  static SF_VIRTUAL_IO io() {
    SF_VIRTUAL_IO v{};
    v.get_filelen = [](void* u) { return of(u).length; };
    v.seek = [](sf_count_t offset, int whence, void* u) {
      HeaderOnlyFile& f = of(u);
      f.pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.pos : f.length) + offset;
      return f.pos;
    };
    v.read = [](void* ptr, sf_count_t n, void* u) {
      HeaderOnlyFile& f = of(u);
      n = std::max<sf_count_t>(0, std::min(n, f.length - f.pos));
      for (sf_count_t i = 0; i < n; ++i, ++f.pos)
        static_cast<char*>(ptr)[i] = f.pos < kKept ? f.head[f.pos] : 0;
      return n;
    };
    v.write = [](const void* ptr, sf_count_t n, void* u) {
      HeaderOnlyFile& f = of(u);
      for (sf_count_t i = 0; i < n && f.pos + i < kKept; ++i)
        f.head[f.pos + i] = static_cast<const char*>(ptr)[i];
      f.pos += n;
      f.length = std::max(f.length, f.pos);
      return n;
    };
    v.tell = [](void* u) { return of(u).pos; };
    return v;
  }
};

}  // namespace

// Below 4 GiB the capture is a plain WAV file; past it, RF64, whose 64-bit
// sizes hold the length a WAV header's 32-bit ones would wrap. libsndfile
// reads the frame count back from the header either way.
TEST(WavOutput, SwitchesToRf64Past4GiB) {
  constexpr uint64_t kFourGiBFrames = (uint64_t(1) << 32) / 4;
  struct Case {
    uint64_t frames;
    const char* container;
  } cases[] = {
      {1000, "RIFF"},
      {kFourGiBFrames - (1 << 18), "RIFF"},
      {kFourGiBFrames + (1 << 18), "RF64"},
  };
  std::vector<int16_t> zeros(2 * 65536);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    HeaderOnlyFile file;
    SF_VIRTUAL_IO io = HeaderOnlyFile::io();
    WavStream wav(&io, &file, 48000, 2);
    for (uint64_t left = c.frames; left > 0;) {
      uint64_t n = std::min<uint64_t>(left, 65536);
      wav.append(zeros.data(), n);
      left -= n;
    }
    std::string error;
    ASSERT_TRUE(wav.finish(&error)) << error;
    EXPECT_EQ(std::string(file.head.data(), 4), c.container);
    file.pos = 0;
    SF_INFO info{};
    SNDFILE* back = sf_open_virtual(&io, SFM_READ, &info, &file);
    ASSERT_NE(back, nullptr) << sf_strerror(nullptr);
    sf_close(back);
    EXPECT_EQ(uint64_t(info.frames), c.frames);
    EXPECT_EQ(info.samplerate, 48000);
  }
}
