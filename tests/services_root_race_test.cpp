// The root holds while the host changes it under a running guest: a folder
// the guest works in is swapped for a link to a folder outside the root,
// once at a time chosen by the test and over and over from a second thread
// while the guest creates, streams, reads, opens named pipes, deletes and
// changes folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "core/kernel.h"
#include "guest.h"

using namespace vyros;
using namespace vyros::test;
namespace fs = std::filesystem;

namespace {

class RootRace : public ::testing::Test {
 protected:
  TempRoot root;  // outside/secret.txt and outside/victim.txt beside it
  std::unique_ptr<Guest> g;
  std::map<std::string, uint32_t> strings;
  uint32_t buf = 0;

  void SetUp() override {
    root.write_outside("outside/secret.txt", "SECRET");
    root.write_outside("outside/victim.txt", "VICTIM");
    root.write_file("d/secret.txt", "INSIDE");
    root.write_file("d/victim.txt", "v");
    // "s" is what "d" is swapped with: a link to the outside folder.
    fs::create_symlink(root.parent() / "outside", root.path() / "s");
    // And "f", a file, is swapped with "fl", a link to the outside file.
    root.write_file("f", "INSIDE");
    fs::create_symlink(root.parent() / "outside/secret.txt", root.path() / "fl");
    g = std::make_unique<Guest>("runtime_test_image", root.config());
  }
  // Exchanges "d" and "s" in one step, as a host tool renaming them would.
  void swap() const {
    ASSERT_EQ(::renameat2(AT_FDCWD, (root.path() / "d").c_str(), AT_FDCWD,
                          (root.path() / "s").c_str(), RENAME_EXCHANGE),
              0);
  }
  // Each string copied into the guest once: the loops below make many calls.
  uint32_t str(const std::string& s) {
    auto [it, added] = strings.try_emplace(s, 0);
    if (added) it->second = g->str(s);
    return it->second;
  }
  int32_t path_call(const char* fn, const std::string& path) { return g->call_i(fn, {str(path)}); }
  int32_t writefile(const std::string& path, const std::string& bytes) {
    return g->call_i("writefile", {str(path), str(bytes), uint32_t(bytes.size())});
  }
  // The first bytes of a file, or the error of open.
  std::string head(const std::string& path) {
    int32_t fd = g->call_i("open", {str(path), 0, 0});
    if (fd < 0) return "error " + std::to_string(fd);
    if (!buf) buf = g->alloc(16);
    int32_t n = g->call_i("read", {uint32_t(fd), buf, 16});
    g->call("close", {uint32_t(fd)});
    auto b = g->read(buf, n > 0 ? uint32_t(n) : 0);
    return std::string(b.begin(), b.end());
  }
  // A file streamed whole: begin, one write, end.
  void stream(const std::string& path, const std::string& bytes) {
    int32_t h = g->call_i("vyrfs_stream_begin", {str(path)});
    if (h < 0) return;
    g->call("vyrfs_stream_write", {uint32_t(h), str(bytes), uint32_t(bytes.size())});
    g->call("vyrfs_stream_end", {uint32_t(h)});
  }
  // What a read without waiting finds in the named pipe at path.
  std::string fifo_head(const std::string& path) {
    int32_t fd = g->call_i("open", {str(path), 0, 0});
    if (fd < 0) return "error " + std::to_string(fd);
    g->call("fd_set_nonblock", {uint32_t(fd), 1});
    if (!buf) buf = g->alloc(16);
    int32_t n = g->call_i("read", {uint32_t(fd), buf, 16});
    g->call("close", {uint32_t(fd)});
    auto b = g->read(buf, n > 0 ? uint32_t(n) : 0);
    return std::string(b.begin(), b.end());
  }
};

// A named pipe "d/pipe" inside, empty, and one of the same name in the
// outside folder holding "SECRET"; the host holds both open, so a guest's
// open never waits and what it reads shows which one it reached.
struct Fifos {
  const TempRoot& root;
  int inside = -1, outside = -1;
  explicit Fifos(const TempRoot& r) : root(r) {
    EXPECT_EQ(::mkfifo((root.path() / "d/pipe").c_str(), 0644), 0);
    EXPECT_EQ(::mkfifo((root.parent() / "outside/pipe").c_str(), 0644), 0);
    inside = ::open((root.path() / "d/pipe").c_str(), O_RDWR | O_NONBLOCK);
    outside = ::open((root.parent() / "outside/pipe").c_str(), O_RDWR | O_NONBLOCK);
    EXPECT_EQ(::write(outside, "SECRET", 6), 6);
  }
  // The outside pipe is the test's, not a guest's doing.
  void remove() const { fs::remove(root.parent() / "outside/pipe"); }
  ~Fifos() {
    ::close(inside);
    ::close(outside);
  }
};

}  // namespace

// The working folder is the folder the guest went into, not its name:
// after the swap, relative paths still reach that folder (now named "s"),
// and through the name "d", now a link out of the root, nothing is reached.
TEST_F(RootRace, TheWorkingFolderIsTheFolderNotItsName) {
  ASSERT_EQ(path_call("chdir", "/d"), 0);
  swap();
  EXPECT_EQ(writefile("made.txt", "x"), 1);
  EXPECT_EQ(head("secret.txt"), "INSIDE");
  EXPECT_EQ(path_call("unlink", "victim.txt"), 0);
  EXPECT_EQ(path_call("mkdir", "sub"), 0);
  EXPECT_EQ(root.read_file("s/made.txt"), "x");
  EXPECT_FALSE(root.exists("s/victim.txt"));
  EXPECT_TRUE(fs::is_directory(root.path() / "s/sub"));
  // A name that now leads out is refused as any such link.
  EXPECT_EQ(head("/d/secret.txt"), "error -13");
  EXPECT_EQ(path_call("chdir", "/d"), -13);
  // ".." from the working folder goes up to the root by its name.
  EXPECT_EQ(head("../s/secret.txt"), "INSIDE");
  EXPECT_EQ(root.changes_outside(), std::vector<std::string>{});
}

// The host swaps "d" and the outside link as fast as it can while the
// guest works in "d" by absolute and by relative paths. Every call either
// reaches the folder inside or is refused; nothing outside is created,
// changed, removed or read.
TEST_F(RootRace, SwappingFoldersForLinksNeverLeadsOutside) {
  constexpr int kTries = 10000;
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    std::string d = (root.path() / "d").string(), s = (root.path() / "s").string();
    std::string f = (root.path() / "f").string(), fl = (root.path() / "fl").string();
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, s.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, fl.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  int outside_reads = 0, inside_reads = 0;
  Fifos fifos(root);
  for (int i = 0; i < kTries; ++i) {
    writefile("/d/new.txt", "n");
    stream("/d/streamed.txt", "s");
    if (fifo_head("/d/pipe") == "SECRET") ++outside_reads;
    if (head("/d/secret.txt") == "SECRET") ++outside_reads;
    if (head("/f") == "SECRET") ++outside_reads;  // a file swapped for a link
    path_call("unlink", "/d/victim.txt");
    path_call("mkdir", "/d/m");
    path_call("rmdir", "/d/m");
    if (path_call("chdir", "/d") == 0) {
      writefile("w.txt", "w");
      path_call("unlink", "victim.txt");
      std::string got = head("secret.txt");
      if (got == "SECRET") ++outside_reads;
      if (got == "INSIDE") ++inside_reads;
      path_call("chdir", "/");
    }
  }
  stop = true;
  swapper.join();
  fifos.remove();
  EXPECT_GT(swaps.load(), kTries / 10) << "the host hardly changed the root";
  EXPECT_GT(inside_reads, 0) << "the guest never reached the folder";
  EXPECT_EQ(outside_reads, 0);
  EXPECT_EQ(root.changes_outside(), std::vector<std::string>{});
  std::cout << kTries << " tries, " << swaps.load() << " swaps, " << inside_reads
            << " reads inside through the working folder\n";
}

// The same for a program started: while the host swaps "d" and the link,
// a guest starts "/d/prog" (a program) over and over; the outside file of
// that name is no program, so reaching it would show as -8.
TEST_F(RootRace, SpawningThroughASwappedFolderNeverLoadsFromOutside) {
  fs::copy_file(guest_image_path("process_probe"), root.path() / "d/prog");
  fs::copy_file(guest_image_path("process_probe"), root.path() / "probe");
  root.write_outside("outside/prog", "SECRET");
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    std::string d = (root.path() / "d").string(), s = (root.path() / "s").string();
    while (!stop.load())
      if (::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, s.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
  });
  CommandRun r = run_vyros_run({"--root", root.path().string(), "--time-limit", "60",
                                (root.path() / "probe").string(), "spawn-tries", "/d/prog"});
  stop = true;
  swapper.join();
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(root.changes_outside(), std::vector<std::string>{});
}
