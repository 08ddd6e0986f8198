// pump_benchmark: guest instructions the player spends per output frame in
// each path of its audio pump, and per pass of its main loop while paused.
//
// Every figure is an exact count of emulated guest instructions, so it is
// the same on every run and every machine.
#include <cstdio>
#include <string>
#include <vector>

#include "app_layout.h"
#include "daxo.h"
#include "guest.h"
#include "services/devices.h"

namespace {

namespace L = app_layout;
using Bytes = std::vector<uint8_t>;

// A few seconds of samples that are not trivially compressible.
Bytes samples(const daxo::Format& f, uint32_t frames) {
  Bytes pcm;
  uint32_t seed = 1;
  for (uint32_t i = 0; i < frames * f.frame_size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    pcm.push_back(uint8_t(seed >> 16));
  }
  return pcm;
}

struct PathCase {
  const char* path;
  daxo::Format format;
  daxo::Coding coding;
  int volume;
};

struct PumpFigures {
  uint64_t frames = 0, instructions = 0, calls = 0;
};

// Loads the track into a fresh player image and calls audio_pump until the
// track ends, with a device large enough to take it all.
PumpFigures measure_pump(const PathCase& c, double seconds) {
  vyros::test::TempRoot root;
  uint32_t frames = uint32_t(c.format.sample_rate * seconds);
  root.write_file("t.daxo", daxo::make_file(c.format, samples(c.format, frames), c.coding));
  vyros::KernelConfig config = root.config();
  config.count_instructions = true;
  vyros::test::Guest g("view_backend_daxo", config);
  vyros::DeviceOptions options;
  options.audio.buffer_frames = 48000 * 60;
  vyros::Devices devices = vyros::add_device_services(g.kernel(), options);
  devices.audio->init(0);

  uint32_t app = g.sym("app");
  g.set_u32(app + L::fd, 0xFFFFFFFF);
  if (g.call("audio_load", {g.str("/t.daxo")}) == 0) {
    std::fprintf(stderr, "pump_benchmark: the player refused the %s track\n", c.path);
    return {};
  }
  g.set_u32(app + L::playing, 1);
  g.set_u32(app + L::volume, uint32_t(c.volume));

  PumpFigures f;
  g.kernel().reset_instruction_count();
  for (; f.calls < 1000000; ++f.calls) {
    int32_t r = g.call_i("audio_pump");
    if (r == 1) break;
    if (r < 0) {
      std::fprintf(stderr, "pump_benchmark: audio_pump gave %d on the %s track\n", r, c.path);
      return {};
    }
  }
  f.instructions = g.kernel().instructions_executed();
  f.frames = g.u32(app + L::out_pos);
  return f;
}

struct PausedFigures {
  uint64_t passes = 0, instructions = 0;
};

// A whole run that pauses early; counts the passes of the main loop (each
// ends its event draining with an empty poll) between two points in time
// well inside the pause, and the instructions spent between them.
PausedFigures measure_paused_loop() {
  vyros::test::TempRoot root;
  daxo::Format format{2, 16, 44100};
  root.write_file("t.daxo", daxo::make_file(format, samples(format, 44100), daxo::Coding::Raw));
  vyros::KernelConfig config = root.config();
  config.count_instructions = true;
  config.wall_time_limit_s = 120;

  const uint64_t from_us = 500000, to_us = 2500000;
  struct Mark {
    uint64_t passes = 0, instructions = 0;
    bool set = false;
  } start, end;
  uint64_t passes = 0;

  vyros::DeviceOptions options;
  options.events = *vyros::parse_event_script("0.2:space,3:esc", nullptr);
  vyros::test::run_program("view_backend_daxo", {"/t.daxo"}, config, [&](vyros::Kernel& k) {
    vyros::Devices d = vyros::add_device_services(k, options);
    vyros::SyscallFn poll;
    for (const vyros::SyscallEntry& e : vyros::EventService(d.events, d.window).calls())
      if (e.nr == 15) poll = e.fn;
    k.override_call(15, [&, poll](vyros::Kernel& k, const vyros::SyscallArgs& a) {
      int32_t r = poll(k, a);
      if (r > 0) return r;
      uint64_t now = k.clock().now_us();
      ++passes;
      if (now >= from_us && !start.set) start = {passes, k.instructions_executed(), true};
      if (now >= to_us && !end.set) end = {passes, k.instructions_executed(), true};
      return r;
    }, "gui_poll_event");
  });
  if (!start.set || !end.set) return {};
  return {end.passes - start.passes, end.instructions - start.instructions};
}

}  // namespace

int main() {
  using C = daxo::Coding;
  const PathCase cases[] = {
      {"direct stream, 48000 Hz 16-bit stereo", {2, 16, 48000}, C::Raw, 100},
      {"in-memory copy, 48000 Hz 16-bit stereo", {2, 16, 48000}, C::RunLength, 100},
      {"stream blocks, 48000 Hz 16-bit stereo", {2, 16, 48000}, C::Raw, 70},
      {"stream blocks, 44100 Hz 16-bit stereo", {2, 16, 44100}, C::Raw, 100},
      {"stream blocks, 44100 Hz 16-bit stereo", {2, 16, 44100}, C::Raw, 70},
      {"stream blocks, 22050 Hz 8-bit mono", {1, 8, 22050}, C::Raw, 100},
      {"stream blocks, 22050 Hz 8-bit mono", {1, 8, 22050}, C::Raw, 70},
      {"stream blocks, 96000 Hz 16-bit stereo", {2, 16, 96000}, C::Raw, 100},
      {"stream blocks, 96000 Hz 16-bit stereo", {2, 16, 96000}, C::Raw, 70},
      {"memory blocks, 44100 Hz 16-bit stereo", {2, 16, 44100}, C::RunLength, 100},
      {"memory blocks, 44100 Hz 16-bit stereo", {2, 16, 44100}, C::RunLength, 70},
      {"memory blocks, 22050 Hz 8-bit mono", {1, 8, 22050}, C::RunLength, 70},
  };
  const double seconds = 2.0;
  std::printf("audio_pump, %.0f s tracks, guest instructions\n\n", seconds);
  std::printf("%-40s %4s %9s %7s %13s %10s\n", "path", "vol", "frames", "calls", "instructions",
              "per frame");
  bool ok = true;
  for (const auto& c : cases) {
    PumpFigures f = measure_pump(c, seconds);
    if (f.frames == 0) {
      ok = false;
      continue;
    }
    std::printf("%-40s %4d %9llu %7llu %13llu %10.2f\n", c.path, c.volume,
                (unsigned long long)f.frames, (unsigned long long)f.calls + 1,
                (unsigned long long)f.instructions, double(f.instructions) / double(f.frames));
  }
  PausedFigures p = measure_paused_loop();
  std::printf("\nmain loop while paused (44100 Hz 16-bit stereo, 0.5 s to 2.5 s of the pause)\n");
  if (p.passes == 0) {
    std::printf("  no figures: the run did not reach the pause\n");
    return 1;
  }
  std::printf("  passes %llu, instructions %llu, per pass %.1f\n", (unsigned long long)p.passes,
              (unsigned long long)p.instructions, double(p.instructions) / double(p.passes));
  return ok ? 0 : 1;
}
