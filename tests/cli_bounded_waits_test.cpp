// Every wait of the commands ends: a console write into a pipe nobody reads
// ends at the run's time limit, and a FIFO given as a file the commands
// read whole (the font, daxo's input) is refused at once instead of
// waiting for a writer that never comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli/exit_status.h"
#include "core/kernel.h"
#include "daxo_fixture.h"
#include "guest.h"

namespace vyros {
namespace {

// A command run with its standard output into a pipe that is never read,
// and its standard error kept. Should the command not end within a long
// patience, it is killed and the status says so (-1).
struct StuckRun {
  int status = -1;
  std::string stderr_text;
};

StuckRun run_into_full_pipe(const std::string& path, const std::vector<std::string>& args) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  StuckRun r;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) r.stderr_text.append(buf, size_t(n));
  ::close(out[0]);
  ::close(err[0]);
  r.status = status < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST(BoundedWaits, AConsoleWriteIntoAFullPipeEndsAtTheTimeLimit) {
  StuckRun r = run_into_full_pipe(
      test::vyros_run_path(),
      {"--time-limit", "1", test::guest_image_path("console_probe"), "flood", "100000000"});
  EXPECT_EQ(r.status, kExitFault) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("time limit of 1 s exceeded"), std::string::npos) << r.stderr_text;
}

class FifoInputs : public testing::Test {
 protected:
  test::TempRoot root;
  std::string fifo = (root.path() / "fifo").string();
  void SetUp() override { ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); }
};

TEST_F(FifoInputs, AreRefusedAtOnce) {
  root.write_file("audio/t.daxo", std::string(32, '\0'));
  struct Case {
    std::string command;
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {test::vyros_run_path(),
       {"--root", root.path().string(), "--font", fifo, test::guest_image_path("view_backend_daxo"),
        "/audio/t.daxo"},
       2,
       "--font: " + fifo + " is not a regular file"},
      {VYROS_PLAY_PATH,
       {"--headless", "--font", fifo, fifo},
       2,
       "--font: " + fifo + " is not a regular file"},
      {DAXO_TOOL_PATH, {"info", fifo}, 1, fifo + ": is not a regular file"},
      {DAXO_TOOL_PATH,
       {"decode", fifo, (root.path() / "o.wav").string()},
       1,
       fifo + ": is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.front());
    StuckRun r = run_into_full_pipe(c.command, c.args);
    EXPECT_EQ(r.status, c.status) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find(c.says), std::string::npos) << r.stderr_text;
  }
}

}  // namespace
}  // namespace vyros
