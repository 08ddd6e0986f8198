// The terminal as vyros-play's remote: the keys typed there, raw mode and
// its end on every way out, in a pseudo-terminal.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "daxo_fixture.h"
#include "raw_terminal.h"
#include "terminal_keys.h"

namespace {

using vyros_play::terminal_key_codes;

TEST(TerminalKeys, BytesTypedGiveTheWindowsKeys) {
  constexpr int32_t kKeyEscape = VYROS_KEY_ESCAPE, kKeyVolumeUp = VYROS_KEY_UP,
                    kKeyVolumeDown = VYROS_KEY_DOWN;
  struct Row {
    std::string typed;
    std::deque<int32_t> keys;
  } rows[] = {
      {" ", {' '}},
      {"+-=_", {'+', '-', '=', '_'}},
      {"qQ><", {'q', 'Q', '>', '<'}},
      {"\x1b[A\x1b[B", {kKeyVolumeUp, kKeyVolumeDown}},
      {"\x1bOA", {kKeyVolumeUp}},  // the arrows in application mode
      {"\x1b", {kKeyEscape}},
      {"\x1b[C\x1b[1;5D q", {' ', 'q'}},  // other sequences give nothing
      {"\r\n\x7f", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(terminal_key_codes(r.typed), r.keys) << r.typed;
}

// How the child leaves raw mode.
enum class Way { Return, Exit, Exception, Term, Segv, Hup };

// A child on a pseudo-terminal of its own puts it in raw mode, says so,
// then leaves the way given; the terminal's modes before and after.
struct Modes {
  tcflag_t raw = 0, after = 0;
};

Modes modes_around(Way way) {
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    {
      vyros::RawTerminal t(STDIN_FILENO);
      if (!t.active()) _exit(3);
      ssize_t ignored = write(STDOUT_FILENO, "R", 1);
      (void)ignored;
      char c;
      while (read(STDIN_FILENO, &c, 1) <= 0) {
      }
      switch (way) {
        case Way::Return: break;
        case Way::Exit: std::exit(0);
        case Way::Exception: throw std::runtime_error("uncaught");
        case Way::Term: raise(SIGTERM); break;
        case Way::Hup: raise(SIGHUP); break;
        case Way::Segv: raise(SIGSEGV); break;
      }
    }
    _exit(0);
  }
  Modes m;
  char c = 0;
  while (read(master, &c, 1) == 1 && c != 'R') {
  }
  termios t{};
  std::string slave = ptsname(master);
  int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
  tcgetattr(fd, &t);
  m.raw = t.c_lflag;
  ssize_t ignored = write(master, "x", 1);  // in raw mode, read at once
  (void)ignored;
  int status = 0;
  waitpid(child, &status, 0);
  tcgetattr(fd, &t);
  m.after = t.c_lflag;
  close(fd);
  close(master);
  return m;
}

TEST(RawTerminal, RestoredOnEveryWayOut) {
  for (Way way : {Way::Return, Way::Exit, Way::Exception, Way::Term, Way::Segv, Way::Hup}) {
    SCOPED_TRACE(int(way));
    Modes m = modes_around(way);
    EXPECT_EQ(m.raw & (ECHO | ICANON), 0u) << "raw mode";
    EXPECT_EQ(m.after & (ECHO | ICANON), tcflag_t(ECHO | ICANON)) << "restored";
  }
}

TEST(RawTerminal, NothingChangesOffATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  vyros::RawTerminal t(fds[0]);
  EXPECT_FALSE(t.active());
  EXPECT_EQ(t.take_typed(), "");
  close(fds[0]);
  close(fds[1]);
}

// vyros-play on a terminal, --real-time: q typed there ends the list, the
// terminal is given back as it was.
TEST(PlayTerminal, KeysTypedThereActOnTheList) {
  vyros::test::TempRoot root;
  std::string a = (root.path() / "a.wav").string(), b = (root.path() / "b.wav").string();
  std::vector<int> samples(2 * 48000 * 20, 1 << 24);
  daxo_test::write_audio(a, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, samples);
  daxo_test::write_audio(b, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, samples);
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    execl(VYROS_PLAY_PATH, VYROS_PLAY_PATH, "--headless", "--real-time", a.c_str(), b.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string out;
  char piece[256];
  while (out.find("Playing 1/2") == std::string::npos) {
    ssize_t n = read(master, piece, sizeof piece);
    if (n <= 0) break;
    out.append(piece, size_t(n));
  }
  std::string slave = ptsname(master);
  int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  // Raw mode comes with the list's first track.
  for (int i = 0; i < 200; ++i) {
    tcgetattr(fd, &t);
    if (!(t.c_lflag & ECHO)) break;
    usleep(10000);
  }
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
  ssize_t ignored = write(master, "q", 1);
  (void)ignored;
  int status = 0;
  waitpid(child, &status, 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(master, piece, sizeof piece)) > 0;) out.append(piece, size_t(n));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << out;
  EXPECT_EQ(out.find("Playing 2/2"), std::string::npos) << "q ends the whole list";
  tcgetattr(fd, &t);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON), tcflag_t(ECHO | ICANON));
  close(fd);
  close(master);
}

// Headless on the real-time clock, a terminal shows the status line too:
// the part played and the time left, never "(Paused)" while playing, and
// each track's last state, which reaches its total, stays.
TEST(PlayTerminal, HeadlessRealTimeShowsTheStatusLine) {
  vyros::test::TempRoot root;
  std::string a = (root.path() / "a.wav").string();
  daxo_test::write_audio(a, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                         std::vector<int>(2 * 48000 * 3 / 2, 1 << 24));
  std::string typescript = (root.path() / "terminal.txt").string();
  std::string command = "script -qfec \"" + std::string(VYROS_PLAY_PATH) +
                        " --headless --real-time " + a + "\" " + typescript + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string out = root.read_file("terminal.txt");
  EXPECT_NE(out.find("\r00:00 / 00:01 ("), std::string::npos) << out;
  EXPECT_NE(out.find("\r00:01 / 00:01 (100%) -00:00 a.wav\x1b[K\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("(Paused)"), std::string::npos) << out;
}

}  // namespace
