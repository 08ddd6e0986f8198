// The files service: guest paths confined to the root folder, descriptors,
// and the file and folder calls, exercised through the runtime's wrappers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "guest.h"

using namespace vyros;
using namespace vyros::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWriteOnly = 0x1, kCreate = 0x40, kTruncate = 0x200;

class Files : public ::testing::Test {
 protected:
  TempRoot root;  // with outside/secret.txt beside it
  std::unique_ptr<Guest> g;

  void SetUp() override {
    root.write_file("top.txt", "TOP");
    root.write_file("audio/track.daxo", "0123456789");
    root.write_outside("outside/secret.txt", "SECRET");
    fs::create_symlink(root.parent() / "outside", root.path() / "out_link");
    fs::create_symlink("../outside/secret.txt", root.path() / "rel_out");
    fs::create_symlink("audio/track.daxo", root.path() / "in_link");
    fs::create_symlink(root.path() / "top.txt", root.path() / "abs_in");
    fs::create_symlink("..", root.path() / "audio/up");
    fs::create_symlink("../..", root.path() / "audio/upup");
    fs::create_symlink("loop", root.path() / "loop");
    // Out of the root and back in by its own name: a place inside.
    fs::create_symlink(root.path() / "../root/top.txt", root.path() / "abs_reenter");
    g = std::make_unique<Guest>("runtime_test_image", root.config());
  }

  int32_t open(const std::string& path, uint32_t flags = 0) {
    return g->call_i("open", {g->str(path), flags, 0});
  }
  // Whole content through read(), or the error of open.
  std::string slurp(const std::string& path) {
    int32_t fd = open(path);
    if (fd < 0) return "error " + std::to_string(fd);
    std::string out;
    uint32_t buf = g->alloc(4);
    for (int32_t n; (n = g->call_i("read", {uint32_t(fd), buf, 4})) > 0;) {
      auto b = g->read(buf, uint32_t(n));
      out.append(b.begin(), b.end());
    }
    g->call("close", {uint32_t(fd)});
    return out;
  }
  int32_t path_call(const char* fn, const std::string& path) {
    return g->call_i(fn, {g->str(path)});
  }
  int32_t writefile(const std::string& path, const std::string& bytes) {
    return g->call_i("writefile", {g->str(path), g->str(bytes), uint32_t(bytes.size())});
  }
  std::string cwd() {
    uint32_t buf = g->alloc(64);
    int32_t n = g->call_i("getcwd", {buf, 64});
    return n < 0 ? "error " + std::to_string(n) : g->cstr(buf);
  }
};

}  // namespace

TEST_F(Files, PathsStayInsideTheRoot) {
  std::string outside_file = (root.parent() / "outside/secret.txt").string();
  struct {
    std::string path;
    std::string result;
  } cases[] = {
      {"/top.txt", "TOP"},
      {"top.txt", "TOP"},
      {"/audio/track.daxo", "0123456789"},
      {"//audio/./track.daxo", "0123456789"},
      {"audio/../top.txt", "TOP"},
      {"/..", "error -13"},
      {"/../top.txt", "error -13"},
      {"/audio/../../top.txt", "error -13"},
      {"../../../../../../../../etc/passwd", "error -13"},
      {"../outside/secret.txt", "error -13"},
      {outside_file, "error -2"},  // absolute means from the root
      {"/out_link/secret.txt", "error -13"},
      {"/rel_out", "error -13"},
      {"/audio/upup/outside/secret.txt", "error -13"},
      {"/in_link", "0123456789"},
      {"/abs_in", "TOP"},
      {"/abs_reenter", "TOP"},
      {"/audio/up/top.txt", "TOP"},
      {"/missing.txt", "error -2"},
      {"/top.txt/x", "error -20"},
      {"", "error -2"},
      {"/loop", "error -40"},
  };
  for (auto& t : cases) EXPECT_EQ(slurp(t.path), t.result) << "path '" << t.path << "'";
}

// Every attempt aims beside the root, into the temporary parent, so that a
// broken confinement leaves its traces there and nowhere else.
TEST_F(Files, WritesCannotLeaveTheRootEither) {
  EXPECT_EQ(writefile("/out_link/new.txt", "x"), -13);
  EXPECT_EQ(writefile("/audio/upup/new.txt", "x"), -13);
  EXPECT_EQ(writefile("/out_link/secret.txt", "overwritten"), -13);
  EXPECT_EQ(open("/out_link/new2.txt", kWriteOnly | kCreate), -13);
  EXPECT_EQ(open("/rel_out", kWriteOnly | kTruncate), -13);
  EXPECT_EQ(path_call("mkdir", "/../made"), -13);
  EXPECT_EQ(path_call("unlink", "/out_link/secret.txt"), -13);
  EXPECT_EQ(path_call("chdir", "/out_link"), -13);
  EXPECT_EQ(root.changes_outside(), std::vector<std::string>{});
  // Removing the link itself is a change inside the root.
  EXPECT_EQ(path_call("unlink", "/out_link"), 0);
  EXPECT_FALSE(root.exists("out_link"));
  EXPECT_EQ(root.changes_outside(), std::vector<std::string>{});
}

TEST_F(Files, ReadSeekAndClose) {
  int32_t fd = open("/audio/track.daxo");
  ASSERT_EQ(fd, 3);  // descriptors start at 3
  uint32_t fd_u = uint32_t(fd);
  uint32_t buf = g->alloc(16);
  EXPECT_EQ(g->call_i("read", {fd_u, buf, 4}), 4);
  EXPECT_EQ(g->cstr(buf), "0123");
  // clang-format off
  struct { int32_t offset, whence, result; } seeks[] = {
      {2, 0, 2}, {3, 1, 5}, {-1, 2, 9},
      // The host's SEEK_DATA and SEEK_HOLE are no whence of the guest's,
      // and a refused seek leaves the position where it was.
      {2, 3, -22}, {2, 4, -22}, {0, 1, 9},
      {0, 2, 10}, {-1, 0, -22}, {0, 7, -22}, {20, 0, 20},
  };
  // clang-format on
  for (auto& s : seeks)
    EXPECT_EQ(g->call_i("lseek", {fd_u, uint32_t(s.offset), uint32_t(s.whence)}), s.result)
        << s.offset << " from " << s.whence;
  EXPECT_EQ(g->call_i("read", {fd_u, buf, 4}), 0);  // past the end
  g->call("lseek", {fd_u, 8, 0});
  // A count larger than the buffer is fine while the file has less left.
  EXPECT_EQ(g->call_i("read", {fd_u, buf + 14, 100}), 2);
  EXPECT_EQ(g->read(buf + 14, 2), (std::vector<uint8_t>{'8', '9'}));
  EXPECT_EQ(g->call_i("close", {fd_u}), 0);
  EXPECT_EQ(g->call_i("close", {fd_u}), -9);
  EXPECT_EQ(g->call_i("read", {fd_u, buf, 4}), -9);
  EXPECT_EQ(g->call_i("lseek", {fd_u, 0, 0}), -9);
}

// A seek to a position past what the guest's 32-bit result can hold is
// refused, and the next read or write happens where the file was.
TEST_F(Files, ARefusedSeekLeavesThePosition) {
  int32_t fd = open("/audio/track.daxo", 0x2);
  uint32_t fd_u = uint32_t(fd), buf = g->alloc(4);
  ASSERT_EQ(g->call_i("lseek", {fd_u, 0x7FFFFFFF, 0}), 0x7FFFFFFF);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g->call_i("lseek", {fd_u, 0x7FFFFFFF, 1}), -75);
  ASSERT_EQ(g->call_i("lseek", {fd_u, 3, 0}), 3);
  EXPECT_EQ(g->call_i("lseek", {fd_u, 0x7FFFFFFF, 1}), -75);
  EXPECT_EQ(g->call_i("read", {fd_u, buf, 2}), 2);
  EXPECT_EQ(g->read(buf, 2), (std::vector<uint8_t>{'3', '4'}));
  EXPECT_EQ(g->call_i("write", {fd_u, g->str("x"), 1}), 1);
  g->call("close", {fd_u});
  EXPECT_EQ(root.read_file("audio/track.daxo"), "01234x6789");
}

// Deeper than the resolver keeps folders open at once: the way back up by
// ".." and the working folder's own ".." still lead where the names say.
TEST_F(Files, DeepFoldersAndTheWayBackUp) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "/n" + std::to_string(i);
  std::string made;
  for (int i = 0; i < 100; ++i) {
    made += "/n" + std::to_string(i);
    ASSERT_EQ(path_call("mkdir", made), 0) << made;
  }
  std::string up = deep;
  for (int i = 0; i < 100; ++i) up += "/..";
  EXPECT_EQ(slurp(up + "/top.txt"), "TOP");
  EXPECT_EQ(slurp(up + "/../top.txt"), "error -13");
  ASSERT_EQ(path_call("chdir", deep), 0);
  EXPECT_EQ(writefile("here.txt", "deep"), 4);
  EXPECT_EQ(slurp("../../../n97/n98/n99/here.txt"), "deep");
  std::string rel_up;
  for (int i = 0; i < 100; ++i) rel_up += "../";
  EXPECT_EQ(slurp(rel_up + "top.txt"), "TOP");
  EXPECT_EQ(slurp(rel_up + "../top.txt"), "error -13");
}

TEST_F(Files, DescriptorsAreReusedLowestFirst) {
  int32_t a = open("/top.txt"), b = open("/top.txt"), c = open("/top.txt");
  EXPECT_EQ((std::vector<int32_t>{a, b, c}), (std::vector<int32_t>{3, 4, 5}));
  g->call("close", {uint32_t(b)});
  EXPECT_EQ(open("/top.txt"), 4);
}

TEST_F(Files, BadDescriptors) {
  uint32_t buf = g->alloc(4);
  for (int32_t fd : {-1, 3, 99, 1 << 30}) {
    EXPECT_EQ(g->call_i("read", {uint32_t(fd), buf, 4}), -9) << fd;
    EXPECT_EQ(g->call_i("write", {uint32_t(fd), buf, 4}), -9) << fd;
    EXPECT_EQ(g->call_i("close", {uint32_t(fd)}), -9) << fd;
    EXPECT_EQ(g->call_i("lseek", {uint32_t(fd), 0, 0}), -9) << fd;
  }
  EXPECT_EQ(g->call_i("read", {1, buf, 4}), -9);   // the console's output
  EXPECT_EQ(g->call_i("write", {0, buf, 4}), -9);  // and input, the wrong way round
  EXPECT_EQ(g->call_i("lseek", {1, 0, 0}), -29);   // consoles do not seek
}

TEST_F(Files, ReadOnlyDescriptorsRefuseWrites) {
  int32_t fd = open("/top.txt");
  EXPECT_EQ(g->call_i("write", {uint32_t(fd), g->str("x"), 1}), -9);
  EXPECT_EQ(root.read_file("top.txt"), "TOP");
}

TEST_F(Files, WritingThroughADescriptor) {
  int32_t fd = open("/out.bin", kWriteOnly | kCreate | kTruncate);
  ASSERT_GE(fd, 3);
  EXPECT_EQ(g->call_i("write", {uint32_t(fd), g->str("abc"), 3}), 3);
  EXPECT_EQ(g->call_i("close", {uint32_t(fd)}), 0);
  EXPECT_EQ(root.read_file("out.bin"), "abc");
  fd = open("/out.bin", kWriteOnly | kTruncate);
  g->call("close", {uint32_t(fd)});
  EXPECT_EQ(root.read_file("out.bin"), "");
  EXPECT_EQ(open("/new.bin", kWriteOnly), -2);  // no create flag
}

TEST_F(Files, WritefileCreatesAndReplaces) {
  EXPECT_EQ(writefile("/w.txt", "hello world"), 11);
  EXPECT_EQ(writefile("/w.txt", "bye"), 3);
  EXPECT_EQ(root.read_file("w.txt"), "bye");
  EXPECT_EQ(writefile("/no/such/folder.txt", "x"), -2);
  EXPECT_EQ(writefile("/audio", "x"), -21);
}

// A FIFO would keep the host waiting in open (no writer, or no reader)
// or in read: whatever the flags, it is refused at once with ENXIO, and a
// reader waiting on it gets no bytes. (Devices are refused the same way.)
// A FIFO opens as one end of a named pipe, without the host waiting on
// it; writefile, which would replace the file, still refuses it.
TEST_F(Files, FifosOpenAsNamedPipesAndWritefileRefusesThem) {
  std::string fifo = (root.path() / "audio/pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(writefile("/audio/pipe", "x"), -6);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(writefile("/audio/pipe", "x"), -6);
  int32_t fd = open("/audio/pipe", kWriteOnly);
  ASSERT_GE(fd, 3);
  EXPECT_EQ(g->call_i("write", {uint32_t(fd), g->str("hi"), 2}), 2);
  char bytes[4] = {};
  EXPECT_EQ(::read(reader, bytes, sizeof bytes), 2);
  EXPECT_STREQ(bytes, "hi");
  EXPECT_EQ(g->call_i("close", {uint32_t(fd)}), 0);
  EXPECT_EQ(::read(reader, bytes, 1), 0);  // the writer has gone
  ::close(reader);
  // A reader's open does not wait for a writer either.
  int32_t in = open("/audio/pipe");
  EXPECT_GE(in, 3);
  EXPECT_EQ(slurp("/audio/track.daxo"), "0123456789");  // regular files as before
}

TEST_F(Files, FoldersAndTheWorkingFolder) {
  EXPECT_EQ(cwd(), "/");
  EXPECT_EQ(path_call("mkdir", "/d"), 0);
  EXPECT_EQ(path_call("mkdir", "/d"), -17);
  EXPECT_EQ(path_call("chdir", "d"), 0);
  EXPECT_EQ(cwd(), "/d");
  EXPECT_EQ(writefile("f.txt", "in d"), 4);  // relative to the working folder
  EXPECT_EQ(root.read_file("d/f.txt"), "in d");
  EXPECT_EQ(slurp("../top.txt"), "TOP");
  EXPECT_EQ(path_call("chdir", "/audio/up/d"), 0);  // through a link that stays inside
  EXPECT_EQ(cwd(), "/d");
  EXPECT_EQ(path_call("chdir", "/top.txt"), -20);
  EXPECT_EQ(path_call("chdir", "/nowhere"), -2);
  EXPECT_EQ(path_call("chdir", ".."), 0);
  EXPECT_EQ(path_call("chdir", ".."), -13);
  EXPECT_EQ(cwd(), "/");
  EXPECT_EQ(path_call("rmdir", "/d"), -39);
  EXPECT_EQ(path_call("unlink", "/d"), -21);
  EXPECT_EQ(path_call("unlink", "/d/f.txt"), 0);
  EXPECT_EQ(path_call("unlink", "/d/f.txt"), -2);
  EXPECT_EQ(path_call("rmdir", "/d"), 0);
  EXPECT_EQ(path_call("rmdir", "/top.txt"), -20);
  EXPECT_EQ(path_call("rmdir", "/"), -16);
  EXPECT_FALSE(root.exists("d"));
}

TEST_F(Files, GetcwdNeedsRoomForTheTerminator) {
  path_call("mkdir", "/abc");
  path_call("chdir", "/abc");
  uint32_t buf = g->alloc(5);
  EXPECT_EQ(g->call_i("getcwd", {buf, 4}), -34);
  EXPECT_EQ(g->call_i("getcwd", {buf, 5}), 4);
  EXPECT_EQ(g->cstr(buf), "/abc");
}

TEST_F(Files, BadPathPointersGiveEfault) {
  for (const char* fn : {"mkdir", "unlink", "rmdir", "chdir"})
    EXPECT_EQ(g->call_i(fn, {0x10}), kEFAULT) << fn;
  EXPECT_EQ(g->call_i("open", {0x10, 0, 0}), kEFAULT);
  EXPECT_EQ(g->call_i("writefile", {g->str("/x"), 0x10, 4}), kEFAULT);
  EXPECT_FALSE(root.exists("x"));
  EXPECT_EQ(g->call_i("getcwd", {g->sym("main"), 16}), kEFAULT);  // read-only buffer
}

// A path longer than 4096 bytes is refused for its length however long it
// is; one that runs into unmapped memory first is a bad pointer.
TEST_F(Files, OverlongPathsGiveEnametoolong) {
  for (size_t n : {4096u, 4097u, 4098u, 5000u, 100000u}) {
    std::string path = "/";  // "/d/d/d...": short names, none of them there
    while (path.size() < n) path += path.size() % 2 ? 'd' : '/';
    int32_t expected = n > 4096 ? -36 : -2;
    EXPECT_EQ(open(path), expected) << n;
    EXPECT_EQ(path_call("chdir", path), expected) << n;
  }
  std::vector<uint8_t> unterminated(5000, 'a');
  EXPECT_EQ(g->call_i("open", {g->bytes(unterminated), 0, 0}), -36);
  unterminated.resize(100);
  EXPECT_EQ(g->call_i("open", {g->bytes(unterminated), 0, 0}), kEFAULT);
}

// Counts far above any host buffer: the bytes arrive whole and in order, a
// bad tail moves nothing, and a read never goes past what the file holds.
TEST_F(Files, LargeTransfersArriveWholeAndBadTailsMoveNothing) {
  constexpr uint32_t kSize = 200 * 1024 + 3;
  std::vector<uint8_t> data(kSize);
  for (uint32_t i = 0; i < kSize; ++i) data[i] = uint8_t(i * 7 + i / 251);
  uint32_t src = g->bytes(data);
  EXPECT_EQ(g->call_i("writefile", {g->str("/big.bin"), src, kSize}), int32_t(kSize));
  EXPECT_EQ(root.read_file("big.bin"), std::string(data.begin(), data.end()));
  // A buffer whose end runs into the guard page leaves the file as it was.
  EXPECT_EQ(g->call_i("writefile", {g->str("/big.bin"), src + 8, kSize}), kEFAULT);
  int32_t fd = open("/copy.bin", kWriteOnly | kCreate | kTruncate);
  EXPECT_EQ(g->call_i("write", {uint32_t(fd), src + 8, kSize}), kEFAULT);
  EXPECT_EQ(g->call_i("write", {uint32_t(fd), src, kSize}), int32_t(kSize));
  g->call("close", {uint32_t(fd)});
  EXPECT_EQ(root.read_file("copy.bin"), root.read_file("big.bin"));

  fd = open("/big.bin");
  uint32_t dst = g->alloc(kSize + 100);
  EXPECT_EQ(g->call_i("read", {uint32_t(fd), dst + 100 + 1, kSize}), kEFAULT);  // one byte short
  EXPECT_EQ(g->call_i("read", {uint32_t(fd), dst, 0x7FFFFFFF}), int32_t(kSize));
  EXPECT_EQ(g->read(dst, kSize), data);
  EXPECT_EQ(g->call_i("read", {uint32_t(fd), dst, 0x7FFFFFFF}), 0);
}

// The check behind every file test: each kind of trace a broken
// confinement could leave beside the root is reported, nothing inside it is.
TEST(TempRootCheck, ReportsEveryChangeBesideTheRootAndNoneInside) {
  TempRoot root;
  root.write_outside("outside/secret.txt", "SECRET");
  fs::path parent = root.parent();
  auto put = [](const fs::path& p, const std::string& bytes) { std::ofstream(p) << bytes; };
  struct Case {
    const char* what;
    std::function<void()> change, undo;
    std::vector<std::string> reported;
  } cases[] = {
      {"file beside the root",
       [&] { put(parent / "made", "x"); },
       [&] { fs::remove(parent / "made"); },
       {"new made"}},
      {"folder beside the root",
       [&] { fs::create_directory(parent / "d"); },
       [&] { fs::remove(parent / "d"); },
       {"new d"}},
      {"file among the outside ones",
       [&] { put(parent / "outside/new.txt", "x"); },
       [&] { fs::remove(parent / "outside/new.txt"); },
       {"new outside/new.txt"}},
      {"outside file changed",
       [&] { put(parent / "outside/secret.txt", "OVERWRITTEN"); },
       [&] { put(parent / "outside/secret.txt", "SECRET"); },
       {"changed outside/secret.txt"}},
      {"outside file gone",
       [&] { fs::remove(parent / "outside/secret.txt"); },
       [&] { put(parent / "outside/secret.txt", "SECRET"); },
       {"gone outside/secret.txt"}},
      {"changes inside the root", [&] { root.write_file("a/b.txt", "x"); }, [] {}, {}},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(root.changes_outside(), c.reported) << c.what;
    c.undo();
    EXPECT_EQ(root.changes_outside(), std::vector<std::string>{}) << c.what;
  }
}
