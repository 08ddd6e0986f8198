// The console behind descriptors 0 and 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "guest.h"
#include "services/console.h"
#include "services/core_services.h"
#include "services/files.h"

using namespace vyros;
using namespace vyros::test;

TEST(Console, WritesToDescriptorOneAreCapturedInOrder) {
  Guest g("runtime_test_image");
  EXPECT_EQ(g.call_i("write", {1, g.str("one "), 4}), 4);
  EXPECT_EQ(g.call_i("write", {1, g.str("two\n"), 4}), 4);
  EXPECT_EQ(g.call_i("write", {1, g.str("ignored"), 0}), 0);
  std::vector<uint8_t> binary{0, 0xFF, '\n'};
  EXPECT_EQ(g.call_i("write", {1, g.bytes(binary), 3}), 3);
  EXPECT_EQ(g.output(), std::string("one two\n") + std::string("\0\xFF\n", 3));
}

TEST(Console, StandardInputGivesTheScriptThenEndOfFile) {
  Guest g("runtime_test_image");
  g.set_stdin("hello");
  uint32_t buf = g.alloc(8);
  EXPECT_EQ(g.call_i("read", {0, buf, 3}), 3);
  EXPECT_EQ(g.call_i("read", {0, buf + 3, 8}), 2);  // fewer than asked
  EXPECT_EQ(g.cstr(buf), "hello");
  EXPECT_EQ(g.call_i("read", {0, buf, 8}), 0);
  EXPECT_EQ(g.call_i("read", {0, buf, 8}), 0);
}

TEST(Console, NoScriptMeansImmediateEndOfFile) {
  Guest g("runtime_test_image");
  EXPECT_EQ(g.call_i("read", {0, g.alloc(4), 4}), 0);
}

TEST(Console, ClosedConsoleDescriptorsAreGone) {
  Guest g("runtime_test_image");
  uint32_t s = g.str("x");
  EXPECT_EQ(g.call_i("close", {1}), 0);
  EXPECT_EQ(g.call_i("write", {1, s, 1}), -9);
  EXPECT_EQ(g.call_i("close", {1}), -9);
  EXPECT_EQ(g.output(), "");
}

// What whole programs write, on the host's standard output as they run;
// a write of no bytes passes nothing on.
TEST(Console, WholeRunOutputReachesTheHostsStandardOutput) {
  struct Case {
    std::string image;
    std::vector<std::string> argv;
    std::string host;
  } cases[] = {
      {"startup_probe", {"p", "args", "seen"}, "p\nargs\nseen\n"},
      {"console_probe", {"p", "empty"}, "after\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    Kernel k;
    add_core_services(k);  // echoing, as under vyros-run
    k.load(guest_image_path(c.image), c.argv);
    RunOutcome o = k.run();
    std::string host = testing::internal::GetCapturedStdout();
    EXPECT_EQ(o.stop, Stop::Exited) << c.image;
    EXPECT_EQ(o.exit_status, c.image == "console_probe" ? 0 : 3) << c.image;
    EXPECT_EQ(host, c.host);
  }
}

// Memory keeps only the tail of a long output.
TEST(Console, KeepsOnlyTheLastMebibyteWritten) {
  Guest g("runtime_test_image");
  constexpr uint32_t kPiece = 64 * 1024;
  uint32_t buf = g.alloc(kPiece);
  std::string all;
  for (int i = 0; i < 20; ++i) {
    std::string piece(kPiece, char('a' + i));
    piece[0] = char('0' + i % 10);
    g.mem().write(buf, piece.data(), kPiece);
    ASSERT_EQ(g.call_i("write", {1, buf, kPiece}), int32_t(kPiece));
    all += piece;
  }
  ASSERT_EQ(g.output().size(), Console::kKeptOutput);
  EXPECT_TRUE(g.output() == all.substr(all.size() - Console::kKeptOutput));
}

// The whole buffer is checked first: one that runs into unmapped memory
// writes none of its bytes, even those that were readable.
TEST(Console, ABadBufferWritesNothing) {
  Guest g("runtime_test_image");
  uint32_t buf = g.alloc(16);  // an unmapped page follows
  EXPECT_EQ(g.call_i("write", {1, buf, 16 + 4096}), -14);
  EXPECT_EQ(g.output(), "");
}

// A write the host could not pass on fails for the guest too, instead of
// reporting bytes that went nowhere.
TEST(Console, AFailedHostWriteIsTheGuestsFailure) {
  for (int fd : {1, 2}) {
    SCOPED_TRACE(fd);
    Guest g("runtime_test_image");
    g.kernel().find_service<FilesService>()->console().set_echo(true);
    uint32_t text = g.str("lost\n");
    std::fflush(nullptr);
    int saved = ::dup(fd);
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ::dup2(full, fd);
    int32_t result = g.call_i("write", {uint32_t(fd), text, 5});
    ::dup2(saved, fd);
    ::close(saved);
    ::close(full);
    EXPECT_EQ(result, -5);
  }
}
