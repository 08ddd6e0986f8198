// memory_benchmark: peak memory of whole headless runs of the player, for
// a 1-minute and a 60-minute track, without and with a WAV capture; of
// vyros-run passing 64 MiB and 2 GiB of console output on to /dev/null; and
// of the daxo command converting 1 and 20 minutes of CD-quality audio.
//
// Each run happens in a child process of its own, whose peak resident set
// (wait4's ru_maxrss) is the figure: the devices and the conversions must
// hold no more for a long track than for a short one, so the ratio should
// stay near 1.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "daxo.h"
#include "guest.h"
#include "services/core_services.h"
#include "services/device_outputs.h"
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
    kernel.load(vyros::test::guest_image_path("view_backend_daxo"),
                {"view_backend_daxo", "/t.daxo"});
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

// vyros-run running console_probe, which writes mib MiB to standard
// output, here /dev/null.
pid_t start_console_flood(uint32_t mib) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::string run = vyros::test::vyros_run_path(),
                probe = vyros::test::guest_image_path("console_probe");
    std::string count = std::to_string(mib);
    execl(run.c_str(), run.c_str(), probe.c_str(), "flood", count.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// A 44100 Hz 16-bit stereo WAV file of this many minutes, a second at a
// time.
bool write_cd_audio(const std::string& path, uint32_t minutes) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<int16_t> second(2 * 44100);
  for (size_t i = 0; i < second.size(); ++i) {
    size_t frame = i / 2;
    second[i] =
        int16_t(12000 * std::sin(2 * M_PI * 441 * double(frame) / 44100) + (i * 7919 % 601));
  }
  for (uint32_t s = 0; s < 60 * minutes; ++s) sf_writef_short(f, second.data(), 44100);
  return sf_close(f) == 0;
}

// Runs the daxo command with these arguments in a child process.
pid_t start_daxo(const std::vector<std::string>& args) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(DAXO_TOOL_PATH)};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int null = ::open("/dev/null", O_WRONLY);  // its summary and warning lines
    ::dup2(null, 1);
    ::dup2(null, 2);
    execv(DAXO_TOOL_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

void print_row(const char* what, RunFigures shorter, RunFigures longer, const char* goal) {
  std::printf("%-34s %12ld %12ld %8.3f %8s\n", what, shorter.peak_kib, longer.peak_kib,
              shorter.peak_kib ? double(longer.peak_kib) / double(shorter.peak_kib) : 0.0, goal);
}

// daxo encode (by default, to the player's 48000 Hz) and decode
// --as-played of 1 and 20 minutes of CD-quality audio, one at a time.
bool conversion_rows() {
  std::printf("\npeak resident memory of the daxo command (44100 Hz 16-bit stereo input)\n\n");
  std::printf("%-34s %12s %12s %8s %8s\n", "command", "1 min (KiB)", "20 min (KiB)", "ratio",
              "goal");
  const uint32_t minutes[2] = {1, 20};
  RunFigures encode[2], decode[2];
  for (int i = 0; i < 2; ++i) {
    vyros::test::TempRoot root;
    std::string wav = (root.path() / "in.wav").string(), daxo = (root.path() / "t.daxo").string();
    if (!write_cd_audio(wav, minutes[i])) return false;
    encode[i] = finish_child(start_daxo({"encode", wav, daxo}));
    std::filesystem::remove(wav);
    decode[i] = finish_child(start_daxo(
        {"decode", "--as-played", "--volume", "70", daxo, (root.path() / "heard.wav").string()}));
  }
  print_row("daxo encode", encode[0], encode[1], "<= 64 MB");
  print_row("daxo decode --as-played", decode[0], decode[1], "<= 1.2");
  return encode[0].ok && encode[1].ok && decode[0].ok && decode[1].ok;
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
      runs.push_back(start_child(*roots.back(),
                                 with_wav ? (roots.back()->path() / "heard.wav").string() : ""));
    }
  const uint32_t flood_mib[2] = {64, 2048};
  pid_t floods[2] = {start_console_flood(flood_mib[0]), start_console_flood(flood_mib[1])};
  std::printf("peak resident memory of a headless run (8-bit mono 8000 Hz raw track)\n\n");
  std::printf("%-34s %12s %12s %8s %8s\n", "capture", "1 min (KiB)", "60 min (KiB)", "ratio",
              "goal");
  bool all_ok = true;
  for (int row = 0; row < 2; ++row) {
    RunFigures shorter = finish_child(runs[2 * row]), longer = finish_child(runs[2 * row + 1]);
    all_ok = all_ok && shorter.ok && longer.ok;
    print_row(row ? "--wav (streamed)" : "none", shorter, longer, "<= 1.2");
  }
  RunFigures small = finish_child(floods[0]), large = finish_child(floods[1]);
  all_ok = all_ok && small.ok && large.ok;
  std::printf("\npeak resident memory of vyros-run passing console output on (to /dev/null)\n\n");
  std::printf("%-34s %12s %12s %8s %8s\n", "output", "64 MiB (KiB)", "2 GiB (KiB)", "ratio",
              "goal");
  print_row("console", small, large, "<= 1.2");
  return conversion_rows() && all_ok ? 0 : 1;
}
