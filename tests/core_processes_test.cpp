// A tree of processes under vyros-run: children on pipes, descriptors
// passed on and redirected, full and broken pipes, named pipes, deadlocks,
// preemption, memory maps, file streams and keys from the console, each
// through the runtime's wrappers in a guest program (process_probe).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "guest.h"

namespace vyros {
namespace {

class Processes : public testing::Test {
 protected:
  test::TempRoot root;
  std::string root_dir = root.path().string();
  std::string probe = root_dir + "/bin/probe";

  void SetUp() override {
    std::filesystem::create_directories(root.path() / "bin");
    std::filesystem::copy_file(test::guest_image_path("process_probe"), probe);
  }
  test::CommandRun run(std::vector<std::string> guest_args, int stdin_fd = -1,
                       std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"--root", root_dir, "--time-limit", "30"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(probe);
    args.insert(args.end(), guest_args.begin(), guest_args.end());
    return test::run_vyros_run_from(stdin_fd, args);
  }
  bool exists(const std::string& rel) const { return std::filesystem::exists(root.path() / rel); }
};

// Each mode checks its results itself: status 0 when all held, otherwise
// the number of the first check that failed.
TEST_F(Processes, ModesThatCheckThemselves) {
  struct Case {
    const char* mode;
    const char* stdout_text;
  } cases[] = {
      {"pipe", ""},      {"redirect", "back on the console\n"},
      {"full-pipe", ""}, {"fifo", ""},
      {"streams", ""},   {"attach-parent", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto r = run({c.mode});
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, c.stdout_text);
  }
  EXPECT_EQ(root.read_file("s.txt"), "part one, part two");
  EXPECT_FALSE(exists("abandoned.txt"));      // its stream never ended
  EXPECT_EQ(root.read_file("many.txt"), "");  // the one of the sixteen that ended
  struct stat st;
  ASSERT_EQ(::lstat((root.path() / "f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// What `echo hi | vyros-run prog` gives the program, and its output.
TEST_F(Processes, StandardInputAndOutputAreTheHosts) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "hi\nthere\n", 9), 9);
  ::close(fds[1]);
  auto r = run({"cat"}, fds[0]);
  ::close(fds[0]);
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "hi\nthere\n");
}

TEST_F(Processes, DeadlocksEndTheRunWithOneLine) {
  for (const char* mode : {"deadlock", "deadlock-tree"}) {
    SCOPED_TRACE(mode);
    auto r = run({mode});
    EXPECT_EQ(r.exit_status, 134);
    EXPECT_NE(r.stderr_text.find("deadlock: every process waits"), std::string::npos)
        << r.stderr_text;
    EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
  }
  auto r = run({"deadlock-tree"});
  EXPECT_NE(r.stderr_text.find("pid 1: waitpid; pid 2: read of an empty pipe"), std::string::npos)
      << r.stderr_text;
}

// Without preemption the spinning child would keep the parent from ever
// running again; when the parent ends, the child is ended with it.
TEST_F(Processes, ASpinningChildDoesNotStarveItsParent) {
  auto r = run({"spinning"});
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "parent runs\nparent runs\nparent runs\n");
}

// On the host's clock a sleep is a wait: the other processes run meanwhile.
TEST_F(Processes, OthersRunWhileAProcessSleepsOnTheHostsClock) {
  auto r = run({"sleeping-parent"}, -1, {"--real-time"});
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
}

// The same inputs give the same interleaving: the trace is the same twice.
TEST_F(Processes, HeadlessRunsOfATreeRepeat) {
  std::string a = root_dir + "/a.trace", b = root_dir + "/b.trace";
  struct Case {
    std::vector<std::string> mode;
    const char* child_call;  // the child's calls are named
  } cases[] = {{{"full-pipe"}, " pid=2 3 read("}, {{"event-wait", "ticker"}, " pid=2 22 usleep("}};
  for (const Case& c : cases) {
    const std::vector<std::string>& mode = c.mode;
    SCOPED_TRACE(mode[0]);
    std::vector<std::string> options = {"--fixed-tsc", "1", "--events", "0.25:a", "--trace"};
    options.push_back(a);
    auto first = run(mode, -1, options);
    options.back() = b;
    auto second = run(mode, -1, options);
    ASSERT_EQ(first.exit_status, 0);
    ASSERT_EQ(second.exit_status, 0);
    std::string trace = root.read_file("a.trace");
    EXPECT_EQ(trace, root.read_file("b.trace"));
    EXPECT_NE(trace.find(c.child_call), std::string::npos);
  }
}

// The first process waits for a window event while its child runs: on the
// virtual clock the wait ends once the clock has passed the event's time
// (moved on by the child's sleeps, or, when every process waits, to that
// time); its result shows after the child's next turn, which the wait's
// return lets run.
TEST_F(Processes, AWaitForAWindowEventLetsTheOthersRun) {
  struct Case {
    const char* child;
    std::vector<std::string> options;
    const char* stdout_text;
  } cases[] = {
      // Woken by the scripted key between the child's sleeps.
      {"ticker",
       {"--events", "0.25:a"},
       "tick 0\ntick 100\ntick 200\ntick 300\nevent 1\nkey 97\nat 400\ntick 400\ntick 500\n"},
      // A child that computes through several slices keeps the clock still.
      {"busy-print", {"--events", "0.25:a"}, "busy doneevent 1\nkey 97\nat 250\n"},
      // Woken by the automatic close, 2 s after the start with no sound.
      {"ticker",
       {},
       "tick 0\ntick 100\ntick 200\ntick 300\ntick 400\ntick 500\nevent 3\nkey 0\nat 2000\n"},
      // The child's sound, on the tree's one audio device, puts the close off.
      {"audio-chunk", {}, "event 3\nkey 0\nat 2021\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    auto r = run({"event-wait", c.child}, -1, c.options);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, c.stdout_text);
  }
  // On the host's clock the wait ends at the time limit; the child ran meanwhile.
  auto timed = test::run_vyros_run({"--root", root_dir, "--time-limit", "0.5", "--real-time",
                                    "--events", "100:a", probe, "event-wait", "ticker"});
  EXPECT_EQ(timed.exit_status, 134);
  EXPECT_NE(timed.stderr_text.find("time limit of 0.5 s exceeded"), std::string::npos)
      << timed.stderr_text;
  EXPECT_EQ(timed.stdout_text.rfind("tick ", 0), 0u) << timed.stdout_text;
  EXPECT_GE(std::count(timed.stdout_text.begin(), timed.stdout_text.end(), '\n'), 2);
  EXPECT_EQ(timed.stdout_text.find("event"), std::string::npos);
}

// The devices are the tree's: a child made after the automatic close has
// come does not bring another one (the wait then has nothing to wait for).
TEST_F(Processes, AChildDoesNotRestartTheAutomaticClose) {
  auto r = run({"close-then-spawn"});
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "event 3\nkey 0\nat 2000\nchild\n");
}

TEST_F(Processes, TheLimitsHoldForTheWholeTree) {
  auto r = run({"spinning"}, -1, {"--instruction-limit", "3000000"});
  // The parent needs far fewer; the spinning child takes them all but
  // the parent ends first only if it is given turns.
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  auto spun = test::run_vyros_run(
      {"--root", root_dir, "--time-limit", "30", "--instruction-limit", "3000000", probe, "spin"});
  EXPECT_EQ(spun.exit_status, 134);
  EXPECT_NE(spun.stderr_text.find("instruction limit of 3000000"), std::string::npos);
  // A wait on the host's standard input, which never ends here, ends at the limit.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto timed =
      test::run_vyros_run_from(fds[0], {"--root", root_dir, "--time-limit", "0.5", probe, "cat"});
  ::close(fds[0]), ::close(fds[1]);
  EXPECT_EQ(timed.exit_status, 134);
  EXPECT_NE(timed.stderr_text.find("time limit of 0.5 s exceeded"), std::string::npos)
      << timed.stderr_text;
}

TEST_F(Processes, MapsAndATouchAfterUnmapFaults) {
  auto r = run({"maps"});
  EXPECT_EQ(r.stdout_text, "maps checked\n") << "status " << r.exit_status;
  EXPECT_EQ(r.exit_status, 134);
  EXPECT_NE(r.stderr_text.find("fault: write to unmapped memory"), std::string::npos)
      << r.stderr_text;
  // The function is named as its source writes it, as gdb's backtrace does.
  EXPECT_NE(r.stderr_text.find(" in (anonymous namespace)::maps+0x"), std::string::npos)
      << r.stderr_text;
}

// Code written into files and mapped executable runs as written, each new
// version at the same address included (the emulator's translations of
// the old one are gone); the code cannot be written.
TEST_F(Processes, MappedCodeRunsAsWrittenAndCannotBeWritten) {
  auto r = run({"code-maps"});
  EXPECT_EQ(r.stdout_text, "1007\n1008\n2007\n3007\ncode maps checked\n")
      << "status " << r.exit_status << "\n"
      << r.stderr_text;
  EXPECT_EQ(r.exit_status, 134);
  EXPECT_NE(r.stderr_text.find("fault: write to read-only memory"), std::string::npos)
      << r.stderr_text;
}

// Mapped code is screened as the program's own is: what the emulator
// cannot run safely is reported, before it runs, as what it is (a far call
// through a register would end the whole host process; `int $0x0e` would
// be taken for the processor's page fault).
TEST_F(Processes, MappedCodeIsScreened) {
  struct Case {
    const char* kind;
    const char* report;
  } cases[] = {
      {"far-call", "fault: invalid instruction (far call through a register) at 0x7ffff000"},
      {"int0e", "fault: interrupt 0xe (page fault) at 0x7ffff000"},
  };
  for (const Case& c : cases) {
    auto r = run({"mapped-screened", c.kind});
    EXPECT_EQ(r.exit_status, 134) << c.kind;
    EXPECT_NE(r.stderr_text.find(c.report), std::string::npos) << c.kind << "\n" << r.stderr_text;
  }
}

TEST_F(Processes, ANamedPipeFedFromTheHost) {
  std::string fifo = root_dir + "/from-host";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread host([&fifo] {
    int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for the guest to open it
    if (fd < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the guest waits meanwhile
    (void)!::write(fd, "from the host", 13);
    ::close(fd);
  });
  auto r = run({"fifo-read", "/from-host"});
  host.join();
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "from the host");
}

TEST_F(Processes, GetkeyFromAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string keys = "a\x1b[A\x1b[Bb\x1b";
  ASSERT_EQ(::write(fds[1], keys.data(), keys.size()), ssize_t(keys.size()));
  ::close(fds[1]);
  auto r = run({"keys"}, fds[0]);
  ::close(fds[0]);
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "97\n8450\n8451\n98\n27\n-5\n");
}

// Keys come one by one, without a newline, only in raw mode; the
// terminal's settings are back once vyros-run has ended. vyros-run runs on
// a pseudo-terminal of its own, its controlling terminal.
TEST_F(Processes, GetkeyFromAPseudoTerminal) {
  int master = -1;
  std::string run = test::vyros_run_path();
  std::vector<std::string> args = {run, "--root", root_dir, "--time-limit", "30", probe, "keys"};
  pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(run.c_str(), argv.data());
    ::_exit(127);
  }
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);  // to look at its settings
  ASSERT_GE(slave, 0);
  termios now{};
  for (int i = 0; i < 2000; ++i) {  // until raw mode is on
    if (::tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(now.c_lflag & ICANON);
  ASSERT_EQ(::write(master, "x\x1b[D\rq", 6), 6);
  // Until the last key's line: the terminal stays open here, so it never ends.
  std::string out;
  char piece[256];
  for (int waited = 0; out.find("113\r\n") == std::string::npos && waited < 1000; ++waited) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20) != 1) continue;
    ssize_t n = ::read(master, piece, sizeof piece);
    if (n <= 0) break;
    out.append(piece, size_t(n));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_EQ(out, "120\r\n8448\r\n10\r\n113\r\n");
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_lflag & ECHO);
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace vyros
