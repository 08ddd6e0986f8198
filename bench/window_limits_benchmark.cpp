// window_limits_benchmark: what a guest that floods its window costs the
// host, through whole vyros-run runs of the window probe (each frame as
// many of the longest texts as a frame takes):
//  - far to the left of the window, never cleared, under --time-limit 1:
//    the run's host time, which the limit must hold; the same for frames
//    of lines 2^32 pixels long and of whole-window blits;
//  - on the window, one frame every 100 ms, with pictures kept for 300
//    --png-at times 10 ms apart and for 1: the peak memory of each, whose ratio shows
//    what each kept picture costs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "guest.h"

namespace {

struct Child {
  pid_t pid = -1;
  std::chrono::steady_clock::time_point start;
};

struct Figures {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Starts vyros-run with these arguments, its output thrown away.
Child start(const std::vector<std::string>& args) {
  std::fflush(nullptr);
  Child c{fork(), std::chrono::steady_clock::now()};
  if (c.pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::string path = vyros::test::vyros_run_path();
    std::vector<std::string> copy = args;
    std::vector<char*> argv{path.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  return c;
}

Figures finish(const Child& c) {
  Figures f;
  int status = 0;
  rusage usage{};
  if (c.pid > 0 && wait4(c.pid, &status, 0, &usage) == c.pid) {
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.start).count();
    f.peak_kib = usage.ru_maxrss;
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return f;
}

size_t files_in(const std::filesystem::path& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

}  // namespace

constexpr int kManyPictures = 300;

int main() {
  const std::string probe = vyros::test::guest_image_path("window_probe");
  vyros::test::TempRoot many_dir, one_dir;
  std::string times;
  for (int i = 0; i < kManyPictures; ++i)
    times += (i ? "," : "") + std::to_string(50 + 10 * i) + "ms";
  auto kept = [&](const vyros::test::TempRoot& dir, const std::string& at) {
    return start({"--time-limit", "40", "--png-at", at, "--png-pattern",
                  (dir.path() / "w-%s.png").string(), probe, "flood-onscreen"});
  };
  // The three runs go side by side, each in its own process.
  Child flood = start({"--time-limit", "1", probe, "flood-offscreen"});
  Child lines = start({"--time-limit", "1", probe, "flood-lines"});
  Child blits = start({"--time-limit", "1", probe, "flood-blits"});
  Child many = kept(many_dir, times), one = kept(one_dir, "50ms");
  Figures f = finish(flood), l = finish(lines), b = finish(blits), m = finish(many),
          o = finish(one);

  std::printf("a guest flooding its window with the longest texts (vyros-run, window probe)\n\n");
  std::printf("%-58s %10s %10s\n", "", "measured", "goal");
  std::printf("%-58s %10.2f %10s\n", "text off the window, --time-limit 1: host seconds", f.seconds,
              "<= 1.5");
  std::printf("%-58s %10.2f %10s\n", "lines of 2^32 pixels, --time-limit 1: host seconds",
              l.seconds, "<= 1.5");
  std::printf("%-58s %10.2f %10s\n", "whole-window blits, --time-limit 1: host seconds", b.seconds,
              "<= 1.5");
  std::printf("%-58s %10ld\n", "whole-window blits: peak memory (KiB)", b.peak_kib);
  std::printf("%-58s %10ld\n", "text on the window, 1 picture kept: peak memory (KiB)", o.peak_kib);
  std::printf("%-58s %10ld\n", "text on the window, 300 pictures kept: peak memory (KiB)",
              m.peak_kib);
  std::printf("%-58s %10.3f %10s\n", "ratio",
              o.peak_kib ? double(m.peak_kib) / double(o.peak_kib) : 0.0, "<= 1.2");
  std::printf(
      "\npictures written: %zu of %d and %zu of 1; each run ends at its time limit (status %d, %d, "
      "%d, %d, %d)\n",
      files_in(many_dir.path()), kManyPictures, files_in(one_dir.path()), f.status, l.status,
      b.status, m.status, o.status);
  return 0;
}
