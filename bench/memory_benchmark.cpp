// memory_benchmark: peak memory of whole headless runs of the player, for
// a 1-minute and a 60-minute track, without and with a WAV capture.
//
// Each run happens in a child process of its own, whose peak resident set
// (wait4's ru_maxrss) is the figure: the devices must hold no more for a
// long track than for a short one, so the ratio should stay near 1. The
// kernel's own call trace is counted beside it: while it is kept in memory
// it grows with the run's length.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "daxo.h"
#include "guest.h"
#include "services/devices.h"

namespace {

// 8-bit mono at 8000 Hz keeps the 60-minute file at 29 MB; the pump works
// through the same block loop as for any converted format.
const daxo::Format kFormat{1, 8, 8000};

// A raw track of this many minutes, written in pieces (no copy in memory).
void write_track(const std::string& path, uint32_t minutes) {
  uint32_t frames = kFormat.sample_rate * 60 * minutes;
  std::vector<uint8_t> second(kFormat.sample_rate);
  for (size_t i = 0; i < second.size(); ++i) second[i] = uint8_t(128 + (i * 37 % 64) - 32);
  std::vector<uint8_t> file = daxo::make_file(kFormat, second, daxo::Coding::Raw);
  daxo::Header h = daxo::parse_header(file.data());
  h.frame_count = frames;
  h.payload_size = frames;
  std::vector<uint8_t> header = daxo::serialize_header(h);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  for (uint32_t s = 0; s < 60 * minutes; ++s)
    out.write(reinterpret_cast<const char*>(second.data()), std::streamsize(second.size()));
}

// What the kernel's in-memory call trace held at its peak: at the vector's
// last growth the old and the new buffer together span capacity x record
// size; call names too long for the string's own buffer take a heap block
// each (its size rounded as malloc does: 8 bytes of header, 16-byte steps).
uint64_t trace_peak_bytes(const std::vector<vyros::TraceRecord>& trace) {
  uint64_t bytes = trace.capacity() * sizeof(vyros::TraceRecord);
  const size_t inline_capacity = std::string().capacity();
  for (const auto& r : trace)
    if (r.name.capacity() > inline_capacity) bytes += (r.name.capacity() + 1 + 8 + 15) / 16 * 16;
  return bytes;
}

struct Run {
  pid_t pid = -1;
  int trace_pipe = -1;  // the child writes the trace records it held, and their bytes
};

struct RunFigures {
  long peak_kib = 0;
  uint64_t trace[2] = {};  // records, bytes of the vector that holds them
  bool ok = false;
};

// Starts playing the track in a child process.
Run start_child(const vyros::test::TempRoot& root, const std::string& wav) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // As vyros-run does it: the kernel, its services, one run, the outputs.
    vyros::DeviceOptions options;
    options.wav_path = wav;
    vyros::Kernel kernel(root.config());
    vyros::add_core_services(kernel);
    vyros::Devices devices = vyros::add_device_services(kernel, options);
    kernel.load(vyros::test::guest_image_path("view_backend_daxo"), {"view_backend_daxo", "/t.daxo"});
    vyros::RunOutcome outcome = kernel.run();
    bool ok = outcome.stop == vyros::Stop::Exited && outcome.exit_status == 0 &&
              vyros::finish_devices(kernel, devices, options, std::cerr);
    if (!ok) std::fprintf(stderr, "memory_benchmark: run failed: %s\n", outcome.message.c_str());
    const auto& trace = kernel.trace();
    uint64_t figures[2] = {trace.size(), trace_peak_bytes(trace)};
    ok = write(fds[1], figures, sizeof figures) == sizeof figures && ok;
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  return {pid, fds[0]};
}

// Waits for the child; its peak memory comes back through wait4.
RunFigures finish_child(const Run& run) {
  RunFigures f;
  if (run.pid < 0) return f;
  if (read(run.trace_pipe, f.trace, sizeof f.trace) != sizeof f.trace) f.trace[0] = f.trace[1] = 0;
  close(run.trace_pipe);
  int status = 0;
  rusage usage{};
  if (wait4(run.pid, &status, 0, &usage) == run.pid) {
    f.peak_kib = usage.ru_maxrss;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return f;
}

}  // namespace

int main() {
  // The four runs go side by side, each in its own process.
  const uint32_t minutes[2] = {1, 60};
  std::vector<std::unique_ptr<vyros::test::TempRoot>> roots;
  std::vector<Run> runs;
  for (bool with_wav : {false, true})
    for (uint32_t m : minutes) {
      roots.push_back(std::make_unique<vyros::test::TempRoot>());
      write_track((roots.back()->path() / "t.daxo").string(), m);
      runs.push_back(start_child(*roots.back(), with_wav ? (roots.back()->path() / "heard.wav").string() : ""));
    }
  std::printf("peak resident memory of a headless run (8-bit mono 8000 Hz raw track)\n\n");
  std::printf("%-16s %12s %12s %8s | %14s %14s %8s\n", "capture", "1 min (KiB)", "60 min (KiB)", "ratio",
              "trace 1 min", "trace 60 min", "ratio");
  std::printf("%-16s %12s %12s %8s | %14s %14s %8s\n", "", "", "", "", "(KiB at peak)", "(KiB at peak)",
              "less it");
  bool all_ok = true;
  for (int row = 0; row < 2; ++row) {
    RunFigures shorter = finish_child(runs[2 * row]), longer = finish_child(runs[2 * row + 1]);
    all_ok = all_ok && shorter.ok && longer.ok;
    // The last column is the ratio of what the runs held besides the trace.
    auto kib = [](uint64_t bytes) { return long(bytes / 1024); };
    long rest_short = shorter.peak_kib - kib(shorter.trace[1]), rest_long = longer.peak_kib - kib(longer.trace[1]);
    std::printf("%-16s %12ld %12ld %8.3f | %14ld %14ld %8.3f\n", row ? "--wav (streamed)" : "none",
                shorter.peak_kib, longer.peak_kib,
                shorter.peak_kib ? double(longer.peak_kib) / double(shorter.peak_kib) : 0.0,
                kib(shorter.trace[1]), kib(longer.trace[1]),
                rest_short > 0 ? double(rest_long) / double(rest_short) : 0.0);
  }
  return all_ok ? 0 : 1;
}
