// vyros-run --gdb against Debian's gdb in batch mode (breakpoints,
// watchpoints, registers, memory, steps, faults, the exit), and against a
// raw client sending malformed and hostile packets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/exit_status.h"
#include "daxo.h"
#include "debug/gdb_packets.h"
#include "guest.h"

namespace {

namespace fs = std::filesystem;
using vyros::test::guest_image_path;

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string gdb_path() {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin";
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    for (const char* name : {"gdb", "gdb-multiarch"})
      if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
  return "gdb";
}

// vyros-run --gdb 0 in the background, its standard error in a file; the
// port is read from the line it prints once it listens.
class DebuggedRun {
 public:
  explicit DebuggedRun(std::vector<std::string> args,
                       std::string command = vyros::test::vyros_run_path()) {
    err_ = folder_.path() / "stderr.txt";
    args.insert(args.begin(), {"--gdb", "0"});
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* f = std::freopen(err_.c_str(), "w", stderr);
      if (!f || !std::freopen("/dev/null", "w", stdout)) ::_exit(127);
      std::vector<char*> argv{command.data()};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(command.c_str(), argv.data());
      ::_exit(127);
    }
    std::regex listening("127\\.0\\.0\\.1:([0-9]+)");
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      std::smatch m;
      std::string text = slurp(err_);
      if (std::regex_search(text, m, listening))
        port_ = std::stoi(m[1]);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~DebuggedRun() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  const vyros::test::TempRoot& root() const { return folder_; }

  // The exit status, waiting at most 30 s (then the run is killed: -1).
  int wait() {
    for (int i = 0; i < 3000 && status_ < 0; ++i) {
      int s = 0;
      if (::waitpid(pid_, &s, WNOHANG) == pid_)
        status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }
  std::string stderr_text() const { return slurp(err_); }

 private:
  vyros::test::TempRoot folder_;
  fs::path err_;
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
};

// gdb -batch on image, connected to the run, running the commands.
std::string gdb(const DebuggedRun& run, const std::string& image,
                const std::vector<std::string>& commands) {
  std::vector<std::string> args{"60",     gdb_path(),
                                "-batch", "-nx",
                                "-ex",    "target remote 127.0.0.1:" + std::to_string(run.port())};
  for (const std::string& c : commands) args.insert(args.end(), {"-ex", c});
  args.push_back(image);
  vyros::test::CommandRun r = vyros::test::run_command("/usr/bin/timeout", args);
  return r.stdout_text + r.stderr_text;
}

TEST(DebugGdb, BreakpointBacktraceMemoryFinishStepWatchAndExit) {
  const std::string image = guest_image_path("debug_probe");
  DebuggedRun run({image});
  ASSERT_GT(run.port(), 0) << run.stderr_text();
  std::string out =
      gdb(run, image,
          {"break bump", "continue", "bt", "x/8xw $esp", "print g_counter", "finish", "stepi",
           "print $pc", "watch g_counter", "continue", "continue", "delete", "continue"});
  EXPECT_EQ(run.wait(), 7) << out << run.stderr_text();
  EXPECT_TRUE(contains(out, "Breakpoint 1, bump")) << out;
  // bt: bump, called from work, called from main; the return address into
  // work is the word on top of the stack.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("#1  (0x[0-9a-f]+) in work"))) << out;
  EXPECT_TRUE(contains(out, "in main")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("0xbfff[0-9a-f]+:\\s+" + m[1].str()))) << out;
  EXPECT_TRUE(contains(out, "$1 = 0")) << out;
  // finish stops at that return address.
  EXPECT_TRUE(std::regex_search(out, std::regex("\n" + m[1].str() + " in work \\("))) << out;
  EXPECT_TRUE(contains(out, "Old value = 1\nNew value = 2")) << out;
  EXPECT_TRUE(contains(out, "exited with code 07")) << out;
}

// Read and access watchpoints set once the code that reads has run (and
// been translated) before: bump's second call reads 1, its write of 2 and
// its third call's read of 2 follow.
TEST(DebugGdb, ReadAndAccessWatchpointsStopAfterTheAccess) {
  const std::string image = guest_image_path("debug_probe");
  DebuggedRun run({image});
  ASSERT_GT(run.port(), 0) << run.stderr_text();
  std::string out =
      gdb(run, image,
          {"break bump", "continue", "continue", "delete", "rwatch g_counter", "continue", "delete",
           "awatch g_counter", "continue", "continue", "delete", "continue"});
  EXPECT_EQ(run.wait(), 7) << out << run.stderr_text();
  std::regex stops(
      "Hardware read watchpoint 2: g_counter\n\nValue = 1\n0x[0-9a-f]+ in bump[^]*"
      "Hardware access \\(read/write\\) watchpoint 3: g_counter\n\nOld value = 1\n"
      "New value = 2\n[^]*"
      "Hardware access \\(read/write\\) watchpoint 3: g_counter\n\nValue = 2\n");
  EXPECT_TRUE(std::regex_search(out, stops)) << out;
  EXPECT_TRUE(contains(out, "exited with code 07")) << out;
}

TEST(DebugGdb, RegistersAndMemoryAreTheProcesssAndWritesTakeEffect) {
  const std::string image = guest_image_path("debug_probe");
  vyros::ElfImage elf = vyros::ElfImage::read_file(image);
  DebuggedRun run({image});
  ASSERT_GT(run.port(), 0) << run.stderr_text();
  // Stopped before the first instruction: eip is the entry point; then
  // g_counter set to 41 before work() adds 3: exit status 41 + 3 + 4.
  std::string out =
      gdb(run, image,
          {"info registers eip esp cs", "print/x *(unsigned*)$esp", "set var g_counter = 41",
           "set $ecx = 0x1234", "print/x $ecx", "continue"});
  EXPECT_EQ(run.wait(), 48) << out << run.stderr_text();
  char entry[16];
  std::snprintf(entry, sizeof entry, "0x%x", elf.entry);
  EXPECT_TRUE(std::regex_search(out, std::regex(std::string("eip\\s+") + entry))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("esp\\s+0xbfff"))) << out;
  EXPECT_TRUE(contains(out, "= 0x1\n")) << "argc on top of the stack: " << out;
  EXPECT_TRUE(contains(out, "= 0x1234")) << out;
  EXPECT_TRUE(contains(out, "exited with code 060")) << out;
}

TEST(DebugGdb, FaultsStopWithTheirSignalWhereTheyHappen) {
  const std::string image = guest_image_path("fault_probe");
  struct Row {
    const char* mode;
    const char* signal;
    const char* function;
  };
  const Row rows[] = {
      {"read-unmapped", "SIGSEGV", "read_unmapped"},
      {"write-rodata", "SIGSEGV", "write_rodata"},
      {"ud2", "SIGILL", "invalid_instruction"},
      {"port-io", "SIGSEGV", "port_input"},
      {"divide", "SIGFPE", "divide"},
      {"int3", "SIGTRAP", "breakpoint"},
  };
  for (const Row& r : rows) {
    DebuggedRun run({image, r.mode});
    ASSERT_GT(run.port(), 0) << run.stderr_text();
    std::string out = gdb(run, image, {"continue", "bt 1", "continue"});
    EXPECT_EQ(run.wait(), vyros::kExitFault) << r.mode << out;
    EXPECT_TRUE(contains(out, std::string("Program received signal ") + r.signal)) << out;
    EXPECT_TRUE(contains(out, std::string("#0  ") + r.function) ||
                contains(out, std::string("in ") + r.function + " ("))
        << r.mode << ": " << out;
    EXPECT_TRUE(contains(out, std::string("Program terminated with signal ") + r.signal)) << out;
    EXPECT_TRUE(contains(run.stderr_text(), "fault: ")) << run.stderr_text();
  }
}

TEST(DebugGdb, DetachLetsTheProgramRunOnAndKillEndsIt) {
  const std::string image = guest_image_path("debug_probe");
  {
    DebuggedRun run({image});
    std::string out = gdb(run, image, {"break work", "continue", "detach"});
    EXPECT_EQ(run.wait(), 7) << out << run.stderr_text();
  }
  {
    DebuggedRun run({image});
    std::string out = gdb(run, image, {"break work", "continue", "kill"});
    EXPECT_EQ(run.wait(), vyros::kExitFault) << out;
    EXPECT_TRUE(contains(run.stderr_text(), "killed by the debugger")) << run.stderr_text();
  }
}

std::vector<uint8_t> short_track() {
  const daxo::Format format{2, 16, 44100};
  std::vector<uint8_t> pcm(size_t(format.frame_size()) * 22050);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7 + (i >> 9));
  return daxo::make_file(format, pcm, daxo::Coding::Raw);
}

// The player under gdb plays exactly as without it: the same WAV and the
// same trace, to the microsecond of the virtual clock.
TEST(DebugGdb, ThePlayerStopsInAudioPumpAndPlaysTheSame) {
  const std::string image = guest_image_path("view_backend_daxo");
  vyros::test::TempRoot plain;
  plain.write_file("audio/t.daxo", short_track());
  vyros::test::TempRoot outputs;
  auto wav = outputs.path() / "plain.wav", trace = outputs.path() / "plain.trace";
  auto r = vyros::test::run_vyros_run({"--root", plain.path().string(), "--wav", wav.string(),
                                       "--trace", trace.string(), image, "/audio/t.daxo"});
  ASSERT_EQ(r.exit_status, 0) << r.stderr_text;

  auto debugged_wav = outputs.path() / "debugged.wav";
  auto debugged_trace = outputs.path() / "debugged.trace";
  DebuggedRun run({"--root", plain.path().string(), "--wav", debugged_wav.string(), "--trace",
                   debugged_trace.string(), image, "/audio/t.daxo"});
  std::string out = gdb(run, image,
                        {"break audio_pump", "continue", "continue", "bt", "print app.volume",
                         "info registers eip", "finish", "delete", "continue"});
  EXPECT_EQ(run.wait(), 0) << out << run.stderr_text();
  EXPECT_TRUE(contains(out, "Breakpoint 1, audio_pump")) << out;
  EXPECT_TRUE(contains(out, "main (argc=2")) << out;
  EXPECT_TRUE(contains(out, "$1 = 100")) << out;
  EXPECT_TRUE(contains(out, "Value returned")) << out;
  EXPECT_TRUE(contains(out, "exited normally")) << out;
  EXPECT_TRUE(slurp(wav) == slurp(debugged_wav)) << "the WAV differs";
  EXPECT_EQ(slurp(trace), slurp(debugged_trace));
}

// vyros-play: gdb has the first track's player; the second plays on its own.
TEST(DebugGdb, VyrosPlayDebugsTheFirstTrack) {
  vyros::test::TempRoot tracks;
  auto track = tracks.write_file("t.daxo", short_track());
  DebuggedRun run({"--headless", track.string(), track.string()}, VYROS_PLAY_PATH);
  ASSERT_GT(run.port(), 0) << run.stderr_text();
  std::string out = gdb(run, guest_image_path("view_backend_daxo"),
                        {"break audio_pump", "continue", "print app.volume", "delete", "continue"});
  EXPECT_EQ(run.wait(), 0) << out << run.stderr_text();
  EXPECT_TRUE(contains(out, "$1 = 100")) << out;
  EXPECT_TRUE(contains(run.stderr_text(), "vyros-play: waiting for gdb on 127.0.0.1:"));
}

// A raw client of the server: sends bytes, reads what comes back.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(); }
  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // Reads until a whole packet (after any '+') or a lone '-' has come, or
  // 5 s have passed; "closed" when the server closed the connection.
  std::string reply() {
    std::string got;
    for (int i = 0; i < 500; ++i) {
      size_t hash = got.find('#');
      if ((hash != std::string::npos && got.size() >= hash + 3) || got == "-" || got == "+-") break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char b[65536];
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return got + "closed";
      got.append(b, size_t(n));
    }
    return got;
  }
  std::string ask(const std::string& payload) {
    send(vyros::gdb::frame(payload));
    return reply();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The payload of a reply "+$payload#cc".
std::string payload(const std::string& reply) {
  size_t dollar = reply.find('$'), hash = reply.rfind('#');
  if (dollar == std::string::npos || hash == std::string::npos || hash < dollar) return "?" + reply;
  return reply.substr(dollar + 1, hash - dollar - 1);
}

TEST(DebugGdb, MalformedPacketsAreAnsweredAndTheConnectionKept) {
  const std::string image = guest_image_path("debug_probe");
  DebuggedRun run({image});
  Client c(run.port());
  ASSERT_TRUE(c.connected());
  struct Row {
    std::string bytes;  // sent as they are
    std::string reply;  // the payload expected, or "-" for a refused packet
  };
  const std::string huge_packet = "$m" + std::string(20000, '1') + "#00";
  const Row rows[] = {
      {vyros::gdb::frame(""), ""},
      {"$g#00", "-"},                              // wrong checksum
      {"$g#zz", "-"},                              // checksum not hex
      {huge_packet, "-"},                          // longer than a packet may be
      {vyros::gdb::frame("m0,ffffffff"), "E01"},   // more than a reply holds
      {vyros::gdb::frame("m123456789,4"), "E01"},  // address past 32 bits
      {vyros::gdb::frame("m10,4"), "E14"},         // unmapped
      {vyros::gdb::frame("m,"), "E01"},
      {vyros::gdb::frame("M8048000,2:123"), "E01"},       // odd hex
      {vyros::gdb::frame("M8048000,4:12345678"), "E14"},  // code is read-only
      {vyros::gdb::frame("X8048000,9:ab"), "E01"},        // length not that of the data
      {vyros::gdb::frame("Z9,8048000,1"), "E01"},
      {vyros::gdb::frame("Z2,10,4"), "E14"},  // a watchpoint on nothing
      {vyros::gdb::frame("Z2,8048000,ffff"), "E01"},
      {vyros::gdb::frame("p99"), "E01"},
      {vyros::gdb::frame("pffffffffff"), "E01"},
      {vyros::gdb::frame("P0a=12"), "E01"},  // cs is 4 bytes, and keeps its value
      {vyros::gdb::frame("P0a=00000000"), "E01"},
      {vyros::gdb::frame("G00"), "E01"},
      {vyros::gdb::frame("qXfer:features:read:other.xml:0,100"), "E00"},
      {vyros::gdb::frame("qXfer:features:read:target.xml:ffffff,10"), "l"},
      {vyros::gdb::frame("vCont;x"), "E01"},
      {vyros::gdb::frame("\x01\xff\x7f"), ""},
      {"garbage outside packets" + vyros::gdb::frame("?").substr(0), "T05"},
      {"$g$" + vyros::gdb::frame("?").substr(1), "T05"},  // a packet begun again
  };
  for (const Row& r : rows) {
    c.send(r.bytes);
    std::string got = c.reply();
    if (r.reply == "-")
      EXPECT_TRUE(got == "-" || got == "+-") << r.bytes.substr(0, 40) << " -> " << got;
    else
      EXPECT_EQ(payload(got).substr(0, r.reply.empty() ? std::string::npos : r.reply.size()),
                r.reply)
          << r.bytes.substr(0, 40) << " -> " << got;
  }
  // Still served: the registers, then the program runs to its exit.
  EXPECT_EQ(payload(c.ask("g")).size(), 2u * (16 * 4 + 8 * 10 + 8 * 4));
  EXPECT_EQ(payload(c.ask("c")), "W07");
  EXPECT_EQ(run.wait(), 7) << run.stderr_text();
}

// gdb's interrupt stops a program that never stops by itself; a client
// that goes away mid-packet lets the program run on.
TEST(DebugGdb, InterruptStopsARunningProgramAndADroppedClientLetsItGo) {
  {
    DebuggedRun run({guest_image_path("fault_probe"), "spin"});
    Client c(run.port());
    ASSERT_TRUE(c.connected());
    // The interrupt comes in the same piece as the command it interrupts.
    c.send(vyros::gdb::frame("c") + "\x03");
    std::string stopped = c.reply();
    EXPECT_EQ(stopped.substr(0, 1), "+") << stopped;
    EXPECT_EQ(payload(stopped).substr(0, 3), "T02") << stopped;
    c.send(vyros::gdb::frame("k"));
    EXPECT_EQ(run.wait(), vyros::kExitFault);
  }
  {
    DebuggedRun run({guest_image_path("debug_probe")});
    Client c(run.port());
    ASSERT_TRUE(c.connected());
    c.send("$m8048000,");
    c.close();
    EXPECT_EQ(run.wait(), 7) << run.stderr_text();
  }
}

}  // namespace
