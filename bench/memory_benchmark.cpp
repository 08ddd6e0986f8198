// memory_benchmark: peak memory of whole headless runs of the player, for
// a 1-minute and a 60-minute track, without and with a WAV capture.
//
// Each run happens in a child process of its own, whose peak resident set
// (wait4's ru_maxrss) is the figure: the devices must hold no more for a
// long track than for a short one, so the ratio should stay near 1.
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

struct RunFigures {
  long peak_kib = 0;
  bool ok = false;
};

// Starts playing the track in a child process.
pid_t start_child(const vyros::test::TempRoot& root, const std::string& wav) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // As vyros-run does it: the kernel (keeping no trace in memory), its
    // services, one run, the outputs.
    vyros::DeviceOptions options;
    options.wav_path = wav;
    vyros::KernelConfig config = root.config();
    config.trace_kept = 0;
    vyros::Kernel kernel(config);
    vyros::add_core_services(kernel);
    vyros::Devices devices = vyros::add_device_services(kernel, options);
    kernel.load(vyros::test::guest_image_path("view_backend_daxo"), {"view_backend_daxo", "/t.daxo"});
    vyros::RunOutcome outcome = kernel.run();
    bool ok = outcome.stop == vyros::Stop::Exited && outcome.exit_status == 0 &&
              vyros::finish_devices(kernel, devices, options, std::cerr);
    if (!ok) std::fprintf(stderr, "memory_benchmark: run failed: %s\n", outcome.message.c_str());
    _exit(ok ? 0 : 1);
  }
  return pid;
}

// Waits for the child; its peak memory comes back through wait4.
RunFigures finish_child(pid_t pid) {
  RunFigures f;
  if (pid < 0) return f;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) == pid) {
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
  std::vector<pid_t> runs;
  for (bool with_wav : {false, true})
    for (uint32_t m : minutes) {
      roots.push_back(std::make_unique<vyros::test::TempRoot>());
      write_track((roots.back()->path() / "t.daxo").string(), m);
      runs.push_back(start_child(*roots.back(), with_wav ? (roots.back()->path() / "heard.wav").string() : ""));
    }
  std::printf("peak resident memory of a headless run (8-bit mono 8000 Hz raw track)\n\n");
  std::printf("%-16s %12s %12s %8s %8s\n", "capture", "1 min (KiB)", "60 min (KiB)", "ratio", "goal");
  bool all_ok = true;
  for (int row = 0; row < 2; ++row) {
    RunFigures shorter = finish_child(runs[2 * row]), longer = finish_child(runs[2 * row + 1]);
    all_ok = all_ok && shorter.ok && longer.ok;
    std::printf("%-16s %12ld %12ld %8.3f %8s\n", row ? "--wav (streamed)" : "none", shorter.peak_kib,
                longer.peak_kib, shorter.peak_kib ? double(longer.peak_kib) / double(shorter.peak_kib) : 0.0,
                "<= 1.2");
  }
  return all_ok ? 0 : 1;
}
