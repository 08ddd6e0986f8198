// Output files appear under their name only once committed, only regular
// files are written, and nothing of an unfinished output stays behind,
// whatever ends the process.
#include "output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "guest.h"
#include "process_guard.h"

namespace fs = std::filesystem;
using vyros::OutputFile;
using Staging = vyros::OutputFile::Staging;

namespace {

size_t entries(const fs::path& dir) {
  return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

const char* name_of(Staging s) { return s == Staging::Unnamed ? "unnamed" : "named"; }

// With and without an older file of the same name: the data has no name
// of its own while it is written (unnamed) or a partial one beside the
// destination (named), and commit puts it in the older file's place.
TEST(OutputFile, AppearsOnlyWhenCommitted) {
  struct Case {
    Staging staging;
    const char* older;  // null: none
  } cases[] = {{Staging::Unnamed, nullptr},
               {Staging::Unnamed, "old"},
               {Staging::Named, nullptr},
               {Staging::Named, "old"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.staging)) + (c.older ? ", replacing" : ""));
    vyros::test::TempRoot folder;
    const fs::path& dir = folder.path();
    if (c.older) folder.write_file("out.bin", c.older);
    size_t before = entries(dir);
    {
      OutputFile out(dir / "out.bin", c.staging);
      ASSERT_EQ(out.error(), "");
      std::ofstream(out.temp_path()) << "data";
      EXPECT_EQ(entries(dir), before + (c.staging == Staging::Named ? 1 : 0));
      if (c.older) {
        EXPECT_EQ(folder.read_file("out.bin"), c.older);
      }
      std::string error;
      ASSERT_TRUE(out.commit(&error)) << error;
    }
    EXPECT_EQ(folder.read_file("out.bin"), "data");
    EXPECT_EQ(entries(dir), 1u);
  }
}

TEST(OutputFile, AbandonedWriteLeavesNothingAndKeepsTheOldFile) {
  for (Staging staging : {Staging::Unnamed, Staging::Named}) {
    SCOPED_TRACE(name_of(staging));
    vyros::test::TempRoot folder;
    const fs::path& dir = folder.path();
    fs::path dest = dir / "out.bin";
    folder.write_file("out.bin", "old");
    {
      OutputFile out(dest, staging);
      std::ofstream(out.temp_path()) << "half";
    }
    EXPECT_EQ(folder.read_file("out.bin"), "old");
    EXPECT_EQ(entries(dir), 1u);
  }
}

TEST(OutputFile, CommitIntoAMissingFolderFailsWithReason) {
  vyros::test::TempRoot folder;
  const fs::path& dir = folder.path();
  vyros::OutputFile out(dir / "no" / "such" / "out.bin");
  std::string error;
  EXPECT_FALSE(out.commit(&error));
  EXPECT_NE(error.find("out.bin"), std::string::npos);
  EXPECT_EQ(entries(dir), 0u);
}

TEST(OutputFile, DevicesAreWrittenDirectly) {
  vyros::OutputFile out("/dev/null");
  EXPECT_EQ(out.temp_path(), fs::path("/dev/null"));
  std::string error;
  EXPECT_TRUE(out.commit(&error)) << error;
  EXPECT_TRUE(fs::exists("/dev/null"));
}

// Refused at once, without opening them: a pipe without a reader would
// block the writer.
TEST(OutputFile, OnlyRegularFilesAreWritten) {
  vyros::test::TempRoot folder;
  const fs::path& dir = folder.path();
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (dir / "sock").c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path destination;
    std::string why;
  } cases[] = {
      {dir / "fifo", "is a pipe, not a file"},
      {dir / "sock", "is a socket, not a file"},
      {"/dev/full", "is a device, not a file"},
      {dir / "folder", "is a folder"},
  };
  for (const Case& c : cases) {
    std::string want = "cannot write " + c.destination.string() + ": " + c.why;
    EXPECT_EQ(OutputFile::check(c.destination), want);
    OutputFile out(c.destination);
    EXPECT_TRUE(out.temp_path().empty()) << c.destination;
    std::string error;
    EXPECT_FALSE(out.commit(&error));
    EXPECT_EQ(error, want);
  }
  ::close(sock);
  EXPECT_EQ(OutputFile::check(dir / "new.bin"), "");
  EXPECT_EQ(entries(dir), 3u);  // the check leaves nothing
}

// Written at the link's target, to an older file or a new one; the link
// stays a link.
TEST(OutputFile, ALinkIsWrittenAtItsTarget) {
  for (bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "existing target" : "dangling link");
    vyros::test::TempRoot folder;
    const fs::path& dir = folder.path();
    if (target_exists) folder.write_file("target.bin", "old");
    fs::create_symlink("target.bin", dir / "link.bin");
    OutputFile out(dir / "link.bin");
    std::ofstream(out.temp_path()) << "new";
    std::string error;
    ASSERT_TRUE(out.commit(&error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_EQ(folder.read_file("target.bin"), "new");
  }
}

struct Ended {
  int status = 0;
  std::string stderr_text;
};

// Runs prepare in a guarded child process, then ends the child with the
// signal. SIGPIPE comes as it does in life: the child's standard output
// loses its reader and the child writes to it.
Ended end_child(const std::function<void()>& prepare, int signal) {
  int ready[2], err[2];
  if (::pipe(ready) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(err[1], 2);
    vyros::guard_process("probe", 74);
    prepare();
    char one = 1;
    if (::write(ready[1], &one, 1) != 1) ::_exit(90);
    if (signal == SIGPIPE) {
      int p[2];
      if (::pipe(p) != 0) ::_exit(91);
      ::close(p[0]);
      ::dup2(p[1], 1);
      if (::write(1, "x", 1) < 0) ::_exit(92);
    }
    ::pause();
    ::_exit(93);
  }
  ::close(ready[1]);
  ::close(err[1]);
  char one = 0;
  if (::read(ready[0], &one, 1) == 1 && signal != SIGPIPE) ::kill(pid, signal);
  Ended e;
  ::waitpid(pid, &e.status, 0);
  char buf[256];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) e.stderr_text.append(buf, size_t(n));
  ::close(ready[0]);
  ::close(err[0]);
  return e;
}

// A child process writes an output and is ended by a signal before it
// commits. The signals a guarded process catches remove a named partial
// file; an unnamed one goes with the process whatever ends it.
TEST(OutputFile, NothingIsLeftWhenTheProcessIsEnded) {
  struct Case {
    int signal;
    Staging staging;
    // clang-format off
  } cases[] = {
      {SIGTERM, Staging::Named}, {SIGINT, Staging::Named},   {SIGHUP, Staging::Named},
      {SIGPIPE, Staging::Named}, {SIGKILL, Staging::Unnamed}, {SIGTERM, Staging::Unnamed},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + ", " + name_of(c.staging));
    vyros::test::TempRoot folder;
    std::unique_ptr<OutputFile> out;  // the child's, never destroyed there
    Ended e = end_child(
        [&] {
          out = std::make_unique<OutputFile>(folder.path() / "out.bin", c.staging);
          std::ofstream(out->temp_path()) << "half";
        },
        c.signal);
    if (c.signal == SIGPIPE) {
      EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 74) << e.status;
      EXPECT_EQ(e.stderr_text, "probe: standard output was closed by its reader (broken pipe)\n");
    } else {
      EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == c.signal) << e.status;
      EXPECT_EQ(e.stderr_text, "");
    }
    EXPECT_EQ(entries(folder.path()), 0u);
  }
}

// A command's own temporary folder, remembered with the files in it.
TEST(ProcessGuard, ARememberedFolderGoesWithItsFiles) {
  vyros::test::TempRoot folder;
  fs::path tmp = folder.path() / "tmp";
  Ended e = end_child(
      [&] {
        fs::create_directory(tmp);
        vyros::remember_partial_file(tmp.string());
        vyros::remember_partial_file((tmp / "a.daxo").string());
        std::ofstream(tmp / "a.daxo") << "track";
      },
      SIGTERM);
  EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGTERM) << e.status;
  EXPECT_EQ(entries(folder.path()), 0u);
}

}  // namespace

// A partial file a killed writer left (SIGKILL between naming its data and
// renaming it over the destination) is removed by the next writer of that
// destination; one of a process still running is left to it.
TEST(OutputFile, PartialFilesOfDeadProcessesAreRemovedByTheNextWriter) {
  vyros::test::TempRoot root;
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  std::string dead_partial = "out.wav.partial-" + std::to_string(dead) + "-0";
  std::string live_partial = "out.wav.partial-1-0";  // init never ends
  std::string other = "other.wav.partial-" + std::to_string(dead) + "-0";
  for (const std::string& name : {dead_partial, live_partial, other}) root.write_file(name, "old");
  OutputFile out(root.path() / "out.wav");
  std::ofstream(out.temp_path()) << "new";
  std::string error;
  ASSERT_TRUE(out.commit(&error)) << error;
  EXPECT_EQ(root.read_file("out.wav"), "new");
  EXPECT_FALSE(root.exists(dead_partial));
  EXPECT_TRUE(root.exists(live_partial));
  EXPECT_TRUE(root.exists(other));  // another destination's
}

// Replacing a file is one step: a reader looking at the destination while
// it is replaced again and again always finds a whole file there, the old
// or the new, never none.
TEST(OutputFile, AReplacedFileIsNeverMissing) {
  vyros::test::TempRoot root;
  fs::path dest = root.path() / "out.txt";
  std::ofstream(dest) << "0";
  std::atomic<bool> done{false};
  std::atomic<int> missing{0}, looks{0};
  std::thread reader([&] {
    while (!done.load()) {
      struct stat st {};
      if (::stat(dest.c_str(), &st) != 0 || st.st_size != 1) ++missing;
      ++looks;
    }
  });
  for (int i = 0; i < 300; ++i) {
    OutputFile out(dest);
    std::ofstream(out.temp_path()) << i % 10;
    std::string error;
    ASSERT_TRUE(out.commit(&error)) << error;
  }
  done = true;
  reader.join();
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(missing.load(), 0);
}
