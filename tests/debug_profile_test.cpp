// The profiler: exact counts per function and call stack, for a guest
// whose counts are known by construction and for the player against
// pump_benchmark's own figures, and what vyros-run makes of --profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/exit_status.h"
#include "debug/profiler.h"
#include "guest.h"
#include "pump_cases.h"

namespace {

using vyros::Profile;
using vyros::Profiler;
using vyros::test::Guest;

std::map<std::string, uint64_t> folded_lines(const std::string& text) {
  std::map<std::string, uint64_t> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.rfind(' ');
    lines[line.substr(0, space)] = std::stoull(line.substr(space + 1));
  }
  return lines;
}

std::string folded(const Profile& p) {
  std::ostringstream out;
  p.write_folded(out);
  return out.str();
}

// A whole run of the probe in a kernel that counts its instructions too.
struct ProfiledProbe {
  explicit ProfiledProbe(const std::string& mode)
      : guest("debug_probe", counting(), {"debug_probe", mode}),
        profile(guest.kernel().image()),
        profiler(guest.kernel(), profile) {
    outcome = guest.kernel().run();
  }
  static vyros::KernelConfig counting() {
    vyros::KernelConfig c;
    c.count_instructions = true;
    return c;
  }
  Guest guest;
  Profile profile;
  Profiler profiler;
  vyros::RunOutcome outcome;
};

// The functions in assembly run a known number of instructions each, under
// a known stack; escape_deep leaves two frames by a jump, as longjmp does,
// and what main calls after it must not land under the frames it left.
TEST(DebugProfile, CountsEachStackExactly) {
  ProfiledProbe run("escape");
  ASSERT_EQ(run.outcome.stop, vyros::Stop::Exited) << run.outcome.message;
  auto lines = folded_lines(folded(run.profile));
  const std::pair<const char*, uint64_t> expected[] = {
      {"_start;main;counted_loop", 3002},
      {"_start;main;escape_outer", 5},
      {"_start;main;escape_outer;escape_inner", 1},
      {"_start;main;escape_outer;escape_inner;escape_deep", 2},
  };
  for (const auto& [stack, count] : expected) EXPECT_EQ(lines[stack], count) << stack;
  for (const auto& [stack, count] : lines)
    EXPECT_TRUE(stack.rfind("_start", 0) == 0 && stack.find("escape_deep;") == std::string::npos)
        << stack << " " << count;
  EXPECT_EQ(run.profile.instructions(), run.guest.kernel().instructions_executed());
}

TEST(DebugProfile, FunctionTotalsCallsAndShare) {
  ProfiledProbe run("escape");
  std::map<std::string, vyros::FunctionProfile> by_name;
  for (const vyros::FunctionProfile& f : run.profile.functions()) by_name[f.name] = f;
  struct Row {
    const char* name;
    uint64_t self, total, calls;
  };
  for (const Row& r : {Row{"counted_loop", 3002, 3002, 1}, Row{"escape_outer", 5, 8, 1},
                       Row{"escape_inner", 1, 3, 1}, Row{"escape_deep", 2, 2, 1}}) {
    EXPECT_EQ(by_name[r.name].self, r.self) << r.name;
    EXPECT_EQ(by_name[r.name].total, r.total) << r.name;
    EXPECT_EQ(by_name[r.name].calls, r.calls) << r.name;
  }
  EXPECT_EQ(by_name["_start"].total, run.profile.instructions());
  std::ostringstream table;
  run.profile.write_top(table, 1);
  EXPECT_NE(table.str().find("counted_loop"), std::string::npos) << table.str();
  EXPECT_EQ(table.str().find("main"), std::string::npos) << "only the first row: " << table.str();
}

// The kernel serves rdtsc in front of the instruction and goes on after it,
// in the middle of the emulator's block: the rest of the block is counted
// once all the same. Bytes 0F 31 inside another instruction are no rdtsc.
TEST(DebugProfile, CountsMatchTheKernelsAroundRdtsc) {
  Guest g("kernel_probe", ProfiledProbe::counting());
  Profile profile(g.kernel().image());
  Profiler profiler(g.kernel(), profile);
  struct Call {
    const char* function;
    std::vector<uint32_t> args;
  };
  for (const Call& c : {Call{"read_tsc", {}}, Call{"tsc_bytes_in_immediate", {}},
                        Call{"loop_instructions", {1000}}, Call{"read_tsc", {}}}) {
    uint64_t kernel_before = g.kernel().instructions_executed();
    uint64_t profile_before = profile.instructions();
    g.call(c.function, c.args);
    EXPECT_EQ(profile.instructions() - profile_before,
              g.kernel().instructions_executed() - kernel_before)
        << c.function;
  }
}

// The profile's instructions in audio_pump and its callees per frame are
// pump_benchmark's figure for the same case, to the last instruction.
TEST(DebugProfile, PlayerPumpMatchesTheBenchmark) {
  using daxo::Coding;
  using vyros::bench::PumpCase;
  const PumpCase cases[] = {
      {{2, 16, 48000}, Coding::Raw, 100},  // the direct path
      {{2, 16, 44100}, Coding::Raw, 150},  // the block loop, with a tail call into it
      {{2, 16, 44100}, Coding::RunLength, 100},
      {{2, 16, 44100}, Coding::Raw, 100, true},  // 10 ms passes against the default device
  };
  for (const PumpCase& c : cases) {
    double benchmark = vyros::bench::pump_instructions_per_frame(c);
    std::string stacks;
    double profiled = vyros::bench::pump_instructions_per_frame(c, [&stacks](vyros::Kernel& k) {
      // Owned by the counter, which goes before the kernel does.
      auto profile = std::make_shared<Profile>(k.image());
      auto profiler = std::make_shared<Profiler>(k, *profile);
      return [profile, profiler, &stacks] {
        stacks = folded(*profile);
        for (const vyros::FunctionProfile& f : profile->functions())
          if (f.name == "audio_pump") return f.total;
        return uint64_t(0);
      };
    });
    ASSERT_GT(benchmark, 0);
    EXPECT_EQ(profiled, benchmark) << c.format.sample_rate << " Hz, volume " << c.volume << "\n"
                                   << stacks;
  }
}

TEST(DebugProfile, VyrosRunWritesTheFoldedStacksAndTheTable) {
  vyros::test::TempRoot root;
  auto file = root.path() / "probe.folded";
  auto r = vyros::test::run_vyros_run({"--profile", file.string(), "--profile-top", "3",
                                       vyros::test::guest_image_path("debug_probe"), "count"});
  ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(folded_lines(text.str())["_start;main;counted_loop"], 3002u) << text.str();
  EXPECT_NE(r.stderr_text.find("function"), std::string::npos) << r.stderr_text;
  std::istringstream table(r.stderr_text);
  std::string line;
  bool found = false;
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string name;
    uint64_t self = 0, total = 0, calls = 0;
    if (row >> name >> self >> total >> calls && name == "counted_loop")
      found = self == 3002 && total == 3002 && calls == 1;
  }
  EXPECT_TRUE(found) << r.stderr_text;
}

TEST(DebugProfile, AnUnwritableProfileFailsBeforeTheRun) {
  auto r = vyros::test::run_vyros_run({"--profile", "/nonexistent/folder/p.folded",
                                       vyros::test::guest_image_path("debug_probe"), "count"});
  EXPECT_EQ(r.exit_status, vyros::kExitOutputFailed) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("/nonexistent/folder/p.folded"), std::string::npos);
}

}  // namespace
