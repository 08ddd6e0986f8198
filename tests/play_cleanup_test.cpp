// vyros-play's temporary folder goes with it however it is ended: also
// when an ending signal goes to its whole process group, which its cleanup
// helper belongs to as well.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "guest.h"

namespace vyros {
namespace {

namespace fs = std::filesystem;

TEST(PlayCleanup, TheFolderGoesWhenTheGroupIsSignalled) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    test::TempRoot root;
    std::string tmp = "TMPDIR=" + root.path().string();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::execl("/usr/bin/env", "env", tmp.c_str(), VYROS_PLAY_PATH, "--headless", "--real-time",
              "--wav", "/dev/null", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid, pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto folder_there = [&] { return !fs::is_empty(root.path()); };
    while (!folder_there() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(folder_there());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the bundled track playing
    ::kill(-pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    while (folder_there() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(folder_there());
  }
}

}  // namespace
}  // namespace vyros
