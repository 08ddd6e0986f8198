// What vyros-run reads and writes besides the guest's own files: programs
// of any size or kind are refused in one line, the trace is streamed to its
// file and a trace that cannot be written fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "guest.h"

using namespace vyros;
using namespace vyros::test;

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RunInputsOutputs : public ::testing::Test {
 protected:
  TempRoot dir;
};

}  // namespace

TEST_F(RunInputsOutputs, ProgramsThatCannotBeLoadedAreRefusedInOneLine) {
  std::filesystem::path huge = dir.path() / "huge";
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, 200u << 20);  // sparse: no disk used
  struct { std::string program; std::string err; } cases[] = {
      {"/dev/zero", "too large for a program"},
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

TEST_F(RunInputsOutputs, TraceThatCannotBeWrittenFailsTheRunAndLeavesNothing) {
  std::string probe = guest_image_path("startup_probe");
  std::string missing = (dir.path() / "no-such-folder" / "trace.txt").string();
  for (const std::string& trace : {std::string("/dev/full"), missing}) {
    CommandRun r = run_vyros_run({"--trace", trace, probe, "exit", "0"});
    EXPECT_EQ(r.exit_status, kExitOutputFailed) << trace;
    EXPECT_EQ(r.stderr_text, "vyros-run: cannot write trace to " + trace + "\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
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
  ASSERT_EQ(std::count(all.begin(), all.end(), '\n'), 13) << all;  // text and newline of 6 arguments, exit
  EXPECT_EQ(k.trace().size(), 3u);
  EXPECT_EQ(k.trace().back().seq, 2u);
  std::ostringstream kept;
  k.write_trace(kept);
  EXPECT_EQ(all.substr(0, kept.str().size()), kept.str());
  EXPECT_TRUE(contains(all, "\n12 t=0us 2 exit(")) << all;
}

TEST(UndefinedBehaviourTrap, Ud2IsNamedWithItsSymbol) {
  ProgramRun r = run_program("fault_probe", {"ud2"});
  ASSERT_EQ(r.outcome.stop, Stop::Fault);
  EXPECT_EQ(r.outcome.fault, FaultKind::InvalidInstruction);
  EXPECT_TRUE(contains(r.outcome.message, "(ud2: undefined-behaviour trap) at 0x")) << r.outcome.message;
  EXPECT_TRUE(contains(r.outcome.message, "(in invalid_instruction)")) << r.outcome.message;
  ProgramRun other = run_program("fault_probe", {"hlt"});
  EXPECT_FALSE(contains(other.outcome.message, "ud2")) << other.outcome.message;
}
