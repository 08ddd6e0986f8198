// pump_benchmark: what the player costs on its hot paths, each figure next
// to its goal: guest instructions per delivered output frame in each path
// of the audio pump, per pass of the main loop while paused, per redraw of
// the window, and the pace of a headless vyros-run playback.
//
// The guest figures are exact counts of emulated instructions, the same on
// every run and every machine; only the playback pace is wall-clock time.
// An exact figure that misses its goal fails the run (status 1); the pace is
// printed next to its goal but fails nothing, as it depends on the machine.
//
//   pump_benchmark [--exact]   --exact: only the exact figures (for CI)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <vyros/abi.h>

#include "app_layout.h"
#include "daxo.h"
#include "guest.h"
#include "pump_cases.h"
#include "services/devices.h"

namespace {

namespace L = app_layout;
using vyros::bench::pump_instructions_per_frame;
using vyros::bench::PumpCase;
using vyros::bench::track_file;

namespace abi = vyros::abi;

// The handler serving call nr now, for a wrapper to hand the call on to.
vyros::SyscallFn served_now(const vyros::Kernel& k, uint32_t nr) {
  const vyros::SyscallEntry* e = k.handler(nr);
  return e ? e->fn : vyros::SyscallFn{};
}

// A whole run that pauses at 0.2 s and quits at 3 s. A pass runs from one
// sleep to the next; those inside the pause (0.5 s to 2.5 s) that draw
// nothing are averaged (they all cost the same).
double paused_pass_instructions() {
  vyros::test::TempRoot root;
  root.write_file("t.daxo", track_file({2, 16, 44100}, 1.0, daxo::Coding::Raw));
  vyros::KernelConfig config = root.config();
  config.count_instructions = true;
  config.wall_time_limit_s = 120;

  uint64_t last_sleep = 0, total = 0, passes = 0;
  bool drew = true;
  vyros::DeviceOptions options;
  options.events = *vyros::parse_event_script("0.2:space,3:esc", nullptr);
  vyros::test::run_program("view_backend_daxo", {"/t.daxo"}, config, [&](vyros::Kernel& k) {
    vyros::add_device_services(k, options);
    vyros::SyscallFn begin = served_now(k, abi::call::gui_begin),
                     sleep = served_now(k, abi::call::usleep);
    k.override_call(
        abi::call::gui_begin,
        [&, begin](vyros::Kernel& k, const vyros::SyscallArgs& a) {
          drew = true;
          return begin(k, a);
        },
        abi::call_name(abi::call::gui_begin));
    k.override_call(
        abi::call::usleep,
        [&, sleep](vyros::Kernel& k, const vyros::SyscallArgs& a) {
          uint64_t now_us = k.clock().now_us(), count = k.instructions_executed();
          if (!drew && now_us >= 500000 && now_us < 2500000) {
            total += count - last_sleep;
            ++passes;
          }
          drew = false;
          last_sleep = count;
          return sleep(k, a);
        },
        abi::call_name(abi::call::usleep));
  });
  return passes == 0 ? -1 : double(total) / double(passes);
}

// One render_audio_ui of the 920 x 560 example: 75.5 s played of 200.1 s.
double render_instructions() {
  vyros::KernelConfig config;
  config.count_instructions = true;
  vyros::test::Guest g("view_backend_daxo", config);
  vyros::Devices devices = vyros::add_device_services(g.kernel(), {});
  uint32_t app = g.sym("app");
  int32_t window = devices.window->create("View (DAXO)", "keys");
  if (window < 0) return -1;
  g.set_u32(app + L::window, uint32_t(window));
  g.set_u32(app + L::win_w, 920);
  g.set_u32(app + L::view_w, 920);
  g.set_u32(app + L::view_h, 542);
  g.set_u32(app + L::out_pos, 3624000);
  g.set_u32(app + L::duration_ms, 200123);
  g.set_u32(app + L::sample_rate, 44100);
  uint8_t format[2] = {2, 16};  // channels, bits
  g.mem().write(app + L::channels, &format[0], 1);
  g.mem().write(app + L::bits, &format[1], 1);
  g.set_u32(app + L::volume, 100);
  g.set_u32(app + L::playing, 1);
  uint32_t path = g.str("/audio/track.daxo");
  g.call("render_audio_ui", {path});  // the same count every call; take the second
  g.kernel().reset_instruction_count();
  g.call("render_audio_ui", {path});
  return double(g.kernel().instructions_executed());
}

// vyros-run playing a 20 s 44.1 kHz stereo track headless with the default
// devices; track seconds per wall-clock second, the best of three runs.
double headless_pace() {
  const double seconds = 20;
  vyros::test::TempRoot root;
  root.write_file("audio/track.daxo", track_file({2, 16, 44100}, seconds, daxo::Coding::Raw));
  double best = -1;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    vyros::test::CommandRun r = vyros::test::run_vyros_run(
        {"--root", root.path().string(), vyros::test::guest_image_path("view_backend_daxo"),
         "/audio/track.daxo"});
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (r.exit_status != 0) {
      std::fprintf(stderr, "pump_benchmark: vyros-run exited %d: %s", r.exit_status,
                   r.stderr_text.c_str());
      return -1;
    }
    best = std::max(best, seconds / wall.count());
  }
  return best;
}

struct Row {
  const char* what;
  std::function<double()> measure;  // negative when the run failed
  double goal;
  bool exact;  // a guest instruction count; otherwise wall-clock time
};

// Measures the rows (all, or only the exact ones) and prints each next to
// its goal; false when one failed to run or an exact one missed its goal.
bool run_rows(const std::vector<Row>& rows, bool exact_only) {
  std::printf("%-68s %12s %10s\n", "path", "measured", "goal");
  bool ok = true;
  for (const Row& r : rows) {
    if (exact_only && !r.exact) continue;
    double measured = r.measure();
    if (measured < 0) {
      std::printf("%-68s %12s\n", r.what, "failed");
      ok = false;
      continue;
    }
    // Counts have goals they must stay under; the pace one it should reach.
    bool met = r.exact ? measured <= r.goal : measured >= r.goal;
    const char* verdict = met ? "" : r.exact ? "  (not met)" : "  (not met; informational)";
    std::printf("%-68s %12.4f %3s %6g%s\n", r.what, measured, r.exact ? "<=" : ">=", r.goal,
                verdict);
    if (r.exact && !met) ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool exact_only = argc == 2 && std::strcmp(argv[1], "--exact") == 0;
  if (argc > 2 || (argc == 2 && !exact_only)) {
    std::fprintf(stderr, "usage: pump_benchmark [--exact]\n");
    return 2;
  }
  using C = daxo::Coding;
  const daxo::Format cd{2, 16, 44100};
  auto pump = [](PumpCase c) { return [c] { return pump_instructions_per_frame(c); }; };
  const std::vector<Row> rows = {
      {"direct stream path, 48 kHz 16-bit stereo (instr/frame)",
       pump({{2, 16, 48000}, C::Raw, 100}), 0.018, true},
      {"in-memory exact copy, 48 kHz 16-bit stereo (instr/frame)",
       pump({{2, 16, 48000}, C::RunLength, 100}), 2, true},
      {"block loop, stream 44.1 kHz 16-bit stereo, vol 100 (instr/frame)", pump({cd, C::Raw, 100}),
       14, true},
      {"block loop, stream 44.1 kHz 16-bit stereo, vol 150 (instr/frame)", pump({cd, C::Raw, 150}),
       25, true},
      {"block loop, stream 22.05 kHz 8-bit mono, vol 100 (instr/frame)",
       pump({{1, 8, 22050}, C::Raw, 100}), 12, true},
      {"block loop, stream 96 kHz 16-bit stereo, vol 100 (instr/frame)",
       pump({{2, 16, 96000}, C::Raw, 100}), 16, true},
      {"block loop, memory 44.1 kHz 16-bit stereo, vol 100 (instr/frame)",
       pump({cd, C::RunLength, 100}), 14, true},
      {"block loop, memory 44.1 kHz 16-bit stereo, vol 150 (instr/frame)",
       pump({cd, C::RunLength, 150}), 25, true},
      {"10 ms passes, stream 44.1 kHz 16-bit stereo, vol 100 (instr/frame)",
       pump({cd, C::Raw, 100, true}), 15, true},
      {"main loop pass while paused, no redraw (instr, sleep to sleep)", paused_pass_instructions,
       50, true},
      {"render_audio_ui, 920 x 560 example (instr)", render_instructions, 3000, true},
      {"headless playback, 20 s 44.1 kHz stereo (track s per wall s)", headless_pace, 100, false},
  };
  return run_rows(rows, exact_only) ? 0 : 1;
}
