// Live play on a desktop: vyros-run --live under a virtual X server that
// the fixture starts on a free display, with SDL's dummy audio driver, keys
// pressed with xdotool, the window read back with Xlib. Each live run is
// checked against headless runs of the same track: the pump's output does
// not depend on timing, so the samples must agree exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <vyros/abi.h>

#include "core/kernel.h"
#include "daxo.h"
#include "guest.h"
#include "live/key_map.h"
#include "live/sdl_audio.h"
#include "live/sdl_events.h"
#include "services/core_services.h"
#include "services/idle_sleep.h"
#include "services/raster.h"
#include "services/status_line.h"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

namespace vyros {
// In sanitizer builds: D-Bus, which SDL's audio start-up loads into this
// process, keeps a buffer to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(60);  // bound of every wait

// Waits for a condition, looking again every 50 ms, for at most kPatience.
bool eventually(const std::function<bool()>& condition) {
  for (auto end = Clock::now() + kPatience; Clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (condition()) return true;
  return false;
}

// Runs a shell command, giving its standard output and exit status.
std::pair<std::string, int> shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {"", -1};
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::vector<int16_t> read_wav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int16_t> samples(size_t(info.frames) * info.channels);
  sf_readf_short(f, samples.data(), info.frames);
  sf_close(f);
  return samples;
}

// Whether `live` is a run that switched from `before` to `after` at some
// sample (the first where it leaves `before`) and kept to `after` since.
bool is_spliced(const std::vector<int16_t>& live, const std::vector<int16_t>& before,
                const std::vector<int16_t>& after) {
  if (live.size() > before.size() || live.size() > after.size()) return false;
  size_t k = 0;
  while (k < live.size() && live[k] == before[k]) ++k;
  return std::equal(live.begin() + long(k), live.end(), after.begin() + long(k));
}

// A virtual X server on a display number it picks itself (-displayfd).
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int null = ::open("/dev/null", O_WRONLY);  // its start-up chatter
      if (null >= 0) ::dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, int(std::chrono::milliseconds(kPatience).count())) == 1 &&
           ::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }  // empty: did not start

 private:
  pid_t pid_ = -1;
  std::string name_;
};

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The fixture: one X server for the test, the track, headless references.
class LivePlay : public testing::Test {
 protected:
  static constexpr int kTrackMs = 3000;

  static void SetUpTestSuite() {
    display_ = new VirtualDisplay;
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // In sanitizer builds: SDL loads and unloads system libraries (D-Bus,
    // audio drivers) that keep allocations to the end; once unloaded, the
    // leak checker cannot tell whose they are, so live runs skip it.
    ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    XSetErrorHandler(ignore_x_errors);
    x_ = display_->name().empty() ? nullptr : XOpenDisplay(display_->name().c_str());
  }
  static void TearDownTestSuite() {
    if (x_) XCloseDisplay(x_);
    delete display_;
  }

  void SetUp() override {
    ASSERT_NE(x_, nullptr) << "the virtual X server did not start";
    // 3 s of 44100 Hz 16-bit stereo, a saw tooth loud enough for a
    // volume step to change nearly every sample, quiet enough not to clip.
    std::vector<uint8_t> pcm;
    for (uint32_t i = 0; i < 44100 * kTrackMs / 1000; ++i)
      for (int ch = 0; ch < 2; ++ch) {
        int16_t s = int16_t((int(i * (ch ? 37 : 53)) % 2000 - 1000) * 9);
        pcm.push_back(uint8_t(s)), pcm.push_back(uint8_t(uint16_t(s) >> 8));
      }
    root.write_file("audio/t.daxo", daxo::make_file({2, 16, 44100}, pcm, daxo::Coding::Raw));
  }

  std::string path(const std::string& name) const { return (root.path() / name).string(); }

  std::vector<std::string> player_args(std::vector<std::string> options) const {
    std::vector<std::string> args = {"--root", root.path().string(), "--time-limit", "90"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(test::guest_image_path("view_backend_daxo"));
    args.push_back("/audio/t.daxo");
    return args;
  }

  // A headless run with these keys from the start, closed long after the
  // end of the track: its samples and its last frame (the ended track).
  struct Reference {
    std::vector<int16_t> samples;
    Image last_frame;
  };
  Reference headless(const std::string& keys, const std::string& name,
                     std::vector<std::string> options = {}) {
    std::string events = keys + (keys.empty() ? "" : ",") + "9:close";
    options.insert(options.end(), {"--events", events, "--wav", path(name + ".wav"), "--png",
                                   path(name + ".png")});
    test::CommandRun r = test::run_vyros_run(player_args(options));
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    std::string error;
    auto png = read_png(path(name + ".png"), &error);
    EXPECT_TRUE(png) << error;
    return {read_wav(path(name + ".wav")), png ? *png : Image()};
  }

  // The live player, running in the background.
  void start_live(std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"--live", "--wav", path("live.wav")});
    live_ = std::async(std::launch::async, test::run_vyros_run, player_args(options));
  }
  bool live_running() const {
    return live_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  }
  test::CommandRun live_result() {
    if (live_.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the live run did not end";
      return {};
    }
    return live_.get();
  }

  // The live window (of the live run, if any, or of this process), once it
  // is shown: it has its title before, and cannot take the focus then. 0 if
  // it never is. The title is a regular expression.
  Window find_window(const std::string& title = "^View \\(DAXO\\)$") {
    Window found = 0;
    eventually([&] {
      auto [out, status] = shell("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null");
      if (status == 0 && !out.empty()) found = Window(std::stoul(out));
      return found != 0 || (live_.valid() && !live_running());
    });
    return found;
  }

  // A small live window in this process, shown with this title.
  static std::unique_ptr<SdlWindow> probe_window(const std::string& title) {
    WindowConfig config;
    config.width = 200, config.height = 100;
    auto window = std::make_unique<SdlWindow>(SdlContext::start(false), config, 1);
    window->created(title);
    return window;
  }

  void press(Window w, const std::string& key) {
    std::string id = std::to_string(w);
    shell("xdotool windowfocus --sync " + id + " key " + key);
  }

  // What a window manager's close button does.
  void close_window(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, w, False, NoEventMask, &e);
    XFlush(x_);
  }

  // Ctrl-C in the terminal: SIGINT to the process that owns the window.
  void interrupt(Window w, int signal = SIGINT) {
    auto [pid, status] = shell("xdotool getwindowpid " + std::to_string(w));
    ASSERT_EQ(status, 0) << "the window names no process";
    ::kill(pid_t(std::stol(pid)), signal);
  }

  // The window's content as the X server shows it.
  std::optional<Image> screenshot(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x_, w, &a) || a.map_state != IsViewable) return std::nullopt;
    XImage* shot =
        XGetImage(x_, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!shot) return std::nullopt;
    Image image(a.width, a.height);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x)
        image.set_pixel(x, y, uint32_t(XGetPixel(shot, x, y)) & 0xFFFFFF);
    XDestroyImage(shot);
    return image;
  }

  bool window_shows(Window w, const Image& expected) {
    return eventually([&] { return screenshot(w) == expected || !live_running(); }) &&
           screenshot(w) == expected;
  }

  test::TempRoot root;
  std::future<test::CommandRun> live_;
  static VirtualDisplay* display_;
  static Display* x_;
};

VirtualDisplay* LivePlay::display_ = nullptr;
Display* LivePlay::x_ = nullptr;

TEST_F(LivePlay, PlaysShowsAndLaysOutExactlyAsTheHeadlessRun) {
  Reference plain = headless("", "plain");
  Reference small = headless("", "small", {"--window-size", "600x400"});
  start_live({"--png", path("live.png")});
  Window w = find_window();
  ASSERT_NE(w, 0u) << "no live window";

  // The ended track, pixel for pixel as the headless PNG of that frame.
  EXPECT_TRUE(window_shows(w, plain.last_frame));
  // A new size reaches the guest, which lays the window out anew.
  shell("xdotool windowsize " + std::to_string(w) + " 600 400");
  EXPECT_TRUE(window_shows(w, small.last_frame));

  press(w, "q");
  test::CommandRun r = live_result();
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "") << "a status line although standard output is no terminal";
  std::string error;
  auto png = read_png(path("live.png"), &error);
  ASSERT_TRUE(png) << error;
  EXPECT_TRUE(*png == small.last_frame) << "the PNG is not the last frame shown";
  std::vector<int16_t> samples = read_wav(path("live.wav"));
  ASSERT_FALSE(plain.samples.empty());
  EXPECT_TRUE(samples == plain.samples)
      << samples.size() << " samples live, " << plain.samples.size() << " headless";
}

// --scale N shows every content pixel as an N x N square; the guest still
// sees and lays out the content size.
TEST_F(LivePlay, ScaleShowsEachContentPixelAsASquare) {
  Reference plain = headless("", "plain", {"--window-size", "400x300"});
  ASSERT_EQ(plain.last_frame.width, 400);
  start_live({"--window-size", "400x300", "--scale", "2"});
  Window w = find_window();
  ASSERT_NE(w, 0u) << "no live window";
  Image doubled(800, 600);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) doubled.set_pixel(x, y, plain.last_frame.pixel(x / 2, y / 2));
  EXPECT_TRUE(window_shows(w, doubled));
  press(w, "q");
  EXPECT_EQ(live_result().exit_status, 0);
}

// What a terminal got under script(1), without the lines script adds
// around it.
std::string typescript_body(const std::string& text) {
  size_t begin = text.find('\n'), done = text.rfind("\nScript done");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin + 1, done == std::string::npos ? std::string::npos : done - begin - 1);
}

// On a terminal (script(1) gives the run one) the status line is rewritten
// in place at most 10 times a second and cleared at the end.
TEST_F(LivePlay, StatusLineOnATerminalIsRewrittenInPlaceAndCleared) {
  std::string command = test::vyros_run_path();
  for (const std::string& a : player_args({"--live"})) command += " '" + a + "'";
  std::string typescript = path("terminal.txt");
  auto start = Clock::now();
  live_ = std::async(std::launch::async, [=] {
    auto [out, status] = shell("script -qfec \"" + command + "\" " + typescript + " >/dev/null");
    return test::CommandRun{status, out, ""};
  });
  auto terminal = [&] {
    return typescript_body(std::filesystem::exists(typescript) ? root.read_file("terminal.txt")
                                                               : "");
  };
  const std::string line_start = "\r";
  auto count_lines = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find(line_start); at != std::string::npos;
         at = text.find(line_start, at + 1))
      ++n;
    return n;
  };
  // Played to the end of the 3 s track, then paused there.
  EXPECT_TRUE(eventually(
      [&] { return terminal().find("\r(Paused) 00:03") != std::string::npos || !live_running(); }));
  Window w = find_window();
  ASSERT_NE(w, 0u) << "no live window";
  press(w, "q");
  test::CommandRun r = live_result();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_EQ(r.exit_status, 0);

  std::string out = terminal();
  EXPECT_GE(count_lines(out), 3u) << out;
  EXPECT_LE(double(count_lines(out)), 10 * seconds + 1) << "more than 10 lines a second";
  const std::string clear = "\r\x1b[K";
  ASSERT_GE(out.size(), clear.size());
  EXPECT_EQ(out.substr(out.size() - clear.size()), clear) << "the line is not cleared at the end";
  // Time played, without the track's name and length, which the player
  // alone knows; "(Paused)" once the track has ended.
  // A line is written only when its text changes.
  std::regex shape(R"((\(Paused\) )?00:0\d( \| \d+ underruns?)?\x1b\[K)");
  std::string previous;
  for (size_t at = out.find(line_start); at != std::string::npos;
       at = out.find(line_start, at + 1)) {
    std::string line = out.substr(at + 1, out.find('\r', at + 1) - at - 1);
    if (line == "\x1b[K") continue;  // the clearing at the end
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_NE(line, previous) << "the same line written again";
    previous = line;
  }
  EXPECT_NE(out.find("\r00:01"), std::string::npos) << "no line while it played";

  EXPECT_EQ(out.find('\n'), std::string::npos) << "a line break: the line is not updated in place";
}

// Under vyros-play the line also gives the track's length, the part played,
// the time left and its name, which vyros-play knows from the file; it is
// never "(Paused)" unless the player is, and its last state, which reaches
// the total, stays on the terminal.
TEST_F(LivePlay, StatusLineUnderVyrosPlayNamesTheTrack) {
  std::string command =
      std::string(VYROS_PLAY_PATH) + " --live --events 1.5:q '" + path("audio/t.daxo") + "'";
  auto [out, status] =
      shell("script -qfec \"" + command + "\" " + path("terminal.txt") + " >/dev/null");
  ASSERT_EQ(status, 0) << out;
  std::string terminal = typescript_body(root.read_file("terminal.txt"));
  // A slow build may underrun; the count then follows the name.
  EXPECT_TRUE(std::regex_search(
      terminal,
      std::regex(R"(\r00:01 / 00:03 \(\d+%\) -00:0[12] t\.daxo( \| \d+ underruns?)?\x1b\[K)")))
      << terminal;
  EXPECT_EQ(terminal.find("(Paused)"), std::string::npos) << terminal;

  // Played out: the line's last state is the whole track, and it stays.
  command = std::string(VYROS_PLAY_PATH) + " --live '" + path("audio/t.daxo") + "'";
  std::tie(out, status) =
      shell("script -qfec \"" + command + "\" " + path("terminal.txt") + " >/dev/null");
  ASSERT_EQ(status, 0) << out;
  terminal = typescript_body(root.read_file("terminal.txt"));
  EXPECT_TRUE(std::regex_search(
      terminal,
      std::regex(R"(\r00:03 / 00:03 \(100%\) -00:00 t\.daxo( \| \d+ underruns?)?\x1b\[K\r?\n)")))
      << terminal;
}

TEST(StatusLine, ShowsWhatTheHostKnowsAsMpvDoes) {
  struct Case {
    PlayStatus status;
    const char* text;
  } cases[] = {
      {{12000, false, 0, std::nullopt, ""}, "00:12"},
      {{12999, true, 0, std::nullopt, ""}, "(Paused) 00:12"},
      {{12000, true, 0, 225000, "song.flac"}, "(Paused) 00:12 / 03:45 (5%) -03:33 song.flac"},
      {{3599999, false, 0, 3600000, ""}, "59:59 / 1:00:00 (99%) -00:01"},
      {{225000, false, 0, 225000, "s"}, "03:45 / 03:45 (100%) -00:00 s"},
      {{230000, false, 0, 225000, "s"}, "03:50 / 03:45 (100%) -00:00 s"},
      {{36000000 + 62000, false, 0, std::nullopt, "a b.wav"}, "10:01:02 a b.wav"},
      {{0, false, 1, std::nullopt, ""}, "00:00 | 1 underrun"},
      {{5000, false, 3, 9000, "x"}, "00:05 / 00:09 (55%) -00:04 x | 3 underruns"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

// Paused from the start: the guest presents the same frame ten times a
// second, and the desktop gets it once.
TEST_F(LivePlay, APausedPlayerIsShownOnceWhileItKeepsPresenting) {
  Reference paused = headless("0:space", "paused");
  start_live({"--events", "0:space", "--report"});
  Window w = find_window();
  ASSERT_NE(w, 0u) << "no live window";
  EXPECT_TRUE(window_shows(w, paused.last_frame));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  press(w, "q");
  test::CommandRun r = live_result();
  ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.stderr_text, m,
      std::regex(R"(frames presented (\d+), host repaints (\d+) \((\d+) for the desktop\))")))
      << r.stderr_text;
  EXPECT_GE(std::stoul(m[1]), 10u) << "the guest stopped presenting";
  EXPECT_EQ(std::stoul(m[2]) - std::stoul(m[3]), 1u) << r.stderr_text;
}

// Paused, the player's sleeps linger, and still a scripted event comes at
// its time (never before) and a desktop key reaches it.
TEST_F(LivePlay, APausedPlayerTakesScriptedAndDesktopKeys) {
  Reference once = headless("0:space,0:+", "once");
  Reference twice = headless("0:space,0:+,0:+", "twice");
  start_live({"--events", "0:space,0.5:+", "--trace", path("trace.txt")});
  Window w = find_window();
  ASSERT_NE(w, 0u) << "no live window";
  EXPECT_TRUE(window_shows(w, once.last_frame));
  press(w, "plus");
  EXPECT_TRUE(window_shows(w, twice.last_frame));
  press(w, "q");
  test::CommandRun r = live_result();
  ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
  // The deliveries: the pause, the scripted +, the pressed + and q.
  std::vector<uint64_t> delivered;
  std::regex poll(R"(t=(\d+)us pid=1 15 gui_poll_event\(.*\) = 1$)");
  std::istringstream trace(root.read_file("trace.txt"));
  for (std::string line; std::getline(trace, line);) {
    std::smatch m;
    if (std::regex_search(line, m, poll)) delivered.push_back(std::stoull(m[1]));
  }
  ASSERT_EQ(delivered.size(), 4u) << root.read_file("trace.txt");
  EXPECT_GE(delivered[1], 500000u);
}

// Without a sound device, --live --no-audio still opens the window and
// takes its keys (the guest's audio probe finds no device). A wait for the
// desktop's events ends with the next one; Ctrl-C ends it too.
TEST_F(LivePlay, WithoutAudioTheWindowStillTakesKeys) {
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  // An interrupt ends the run in order, the guest seeing the window
  // closed, and then the command ends by that signal, as shells expect.
  struct Case {
    std::vector<std::string> keys;
    int signal;  // 0: the window is closed
    const char* printed;
    int status;
  } cases[] = {{{"a", "Escape"}, 0, "key 97\nkey 27\nclose\n", 0},
               {{}, SIGINT, "close\n", 130},
               {{}, SIGTERM, "close\n", 143},
               {{}, SIGHUP, "close\n", 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    live_ = std::async(std::launch::async, test::run_vyros_run,
                       std::vector<std::string>{"--live", "--no-audio", "--time-limit", "90",
                                                test::guest_image_path("window_probe"), "keys"});
    Window w = find_window("^Window probe$");
    ASSERT_NE(w, 0u) << "no live window";
    for (const std::string& key : c.keys) press(w, key);
    if (c.signal)
      interrupt(w, c.signal);
    else
      close_window(w);
    test::CommandRun r = live_result();
    EXPECT_EQ(r.exit_status, c.status) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, c.printed) << r.stderr_text;
  }
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// The pointer's moves, buttons and wheel and the window's new size reach
// the guest in the content's coordinates; the guest's warp moves the
// desktop's pointer, and its title names the window.
TEST_F(LivePlay, PointerEventsReachTheGuestAndItsWarpMovesThePointer) {
  live_ = std::async(
      std::launch::async, test::run_vyros_run,
      std::vector<std::string>{"--live", "--no-audio", "--time-limit", "90",
                               test::guest_image_path("window_probe"), "events", "warp"});
  Window w = find_window("^Window probe");
  ASSERT_NE(w, 0u) << "no live window";
  EXPECT_TRUE(eventually([&] {
    return shell("xdotool getwindowname " + std::to_string(w)).first == "Window probe (warped)\n";
  }));
  auto pointer = [&] {
    Window root_window, child;
    int root_x, root_y, x = -1, y = -1;
    unsigned mask;
    XQueryPointer(x_, w, &root_window, &child, &root_x, &root_y, &x, &y, &mask);
    return std::pair(x, y);
  };
  EXPECT_TRUE(eventually([&] { return pointer() == std::pair(12, 34); }));
  std::string id = std::to_string(w);
  shell("xdotool mousemove --sync --window " + id + " 30 40");
  shell("xdotool click 1 click 4 click 5");
  shell("xdotool windowsize --sync " + id + " 300 200");
  // The last event sent, so that the ones before have all come once it has.
  press(w, "a");
  close_window(w);
  test::CommandRun r = live_result();
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  // In this order, among the moves the warp and the desktop may add.
  size_t at = 0;
  for (const char* line : {"pointer 30 40 0\n", "button 1 30 40 1\n", "button 1 30 40 0\n",
                           "wheel 1\n", "wheel -1\n", "resized 300 200\n", "key 97\n", "close\n"}) {
    size_t found = r.stdout_text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << r.stdout_text;
    at = found + std::strlen(line);
  }
}

// A desktop without sound still gets the window and the keys: the guest's
// device plays out on the host's clock, silently, and one line says so.
TEST_F(LivePlay, WithoutAnAudioOutputPlaysLiveOnTheHostsClock) {
  Reference plain = headless("", "plain");
  for (const char* mode : {"--live", "--live=auto"}) {
    SCOPED_TRACE(mode);
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    live_ = std::async(std::launch::async, test::run_vyros_run,
                       player_args({mode, "--wav", path("live.wav")}));
    Window w = find_window();
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_NE(w, 0u) << "no live window";
    EXPECT_TRUE(window_shows(w, plain.last_frame));
    press(w, "q");
    test::CommandRun r = live_result();
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("vyros-run: no audio output: "), std::string::npos)
        << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("; playing without sound\n"), std::string::npos) << r.stderr_text;
    EXPECT_TRUE(read_wav(path("live.wav")) == plain.samples);
  }
}

// While the device is idle a sleep lingers until the next thing the guest
// could see: a scripted event's time, or at once a key on the desktop,
// which is then the guest's next event. The slack is far longer than the
// test, so only the event can have ended the sleep.
TEST_F(LivePlay, AnIdleSleepEndsWithTheNextScriptedOrDesktopEvent) {
  constexpr uint64_t kSlackUs = 30000000;
  std::unique_ptr<SdlWindow> window = probe_window("Idle sleep probe");
  Window w = find_window("^Idle sleep probe$");
  ASSERT_NE(w, 0u) << "no window";
  shell("xdotool windowfocus --sync " + std::to_string(w));
  auto audio = std::make_shared<AudioDevice>();  // never initialised: idle

  struct Case {
    const char* name;
    std::optional<uint64_t> scripted_in_us;  // else a key is pressed
    int32_t key;
  } cases[] = {{"scripted", 600000, 'x'}, {"desktop key", std::nullopt, 'a'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KernelConfig kc;
    kc.real_time = true;
    Kernel k(kc);
    add_core_services(k);
    uint64_t start = k.clock().now_us();
    std::vector<ScriptedEvent> script;
    if (c.scripted_in_us) script.push_back({start + *c.scripted_in_us, kEventKey, c.key});
    SdlEvents events(std::make_shared<EventQueue>(script), audio, *window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events.take(k.clock().now_us()), std::nullopt);  // what the desktop had before
    std::future<void> presser;
    if (!c.scripted_in_us)
      presser = std::async(std::launch::async, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        shell("xdotool key a");
      });

    SyscallArgs a;
    a.slot[0] = 1000;
    sleep_or_linger(k, a, k.handler(abi::call::usleep)->fn, *audio, events, kSlackUs);
    uint64_t woke = k.clock().now_us();
    EXPECT_LT(woke - start, kSlackUs) << "nothing ended the sleep";
    if (c.scripted_in_us) {
      EXPECT_GE(woke - start, *c.scripted_in_us);
    }
    std::optional<ScriptedEvent> next = events.take(woke);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, kEventKey);
    EXPECT_EQ(next->key, c.key);
  }
}

// X errors on sending an event to one window, as Xlib reports them.
struct SendErrors {
  static inline Window window = 0;
  static inline int count = 0;
  static int record(Display*, XErrorEvent* e) {
    if (e->request_code == X_SendEvent && e->resourceid == window) ++count;
    return 0;
  }
};

// Waiting for the desktop's events sends the window nothing of its own: a
// message sent over another connection to the X server can reach it after
// the window is gone, and fail. The X server is held (grabbed) from the
// window's close until the window is destroyed, so that anything sent
// meanwhile reaches it only after the window is gone.
TEST_F(LivePlay, AWaitForTheDesktopSendsTheWindowNothing) {
  XSetErrorHandler(SendErrors::record);
  SendErrors::count = 0;
  {
    std::unique_ptr<SdlWindow> window = probe_window("Wake probe");
    Window w = find_window("^Wake probe$");
    ASSERT_NE(w, 0u) << "no window";
    SendErrors::window = w;
    KernelConfig kc;
    kc.real_time = true;
    Kernel k(kc);
    SdlEvents events(std::make_shared<EventQueue>(std::vector<ScriptedEvent>{}),
                     std::make_shared<AudioDevice>(), *window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    while (events.take(k.clock().now_us())) {
    }  // what the desktop had before

    XGrabServer(x_);
    XSync(x_, False);
    auto closer = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      close_window(w);  // while the wait below is under way
    });
    uint64_t now = k.clock().now_us();
    events.wait(k.clock(), now, now + 20000000);
    closer.get();
    XDestroyWindow(x_, w);
    XUngrabServer(x_);
    XSync(x_, False);
    std::optional<ScriptedEvent> next = events.take(k.clock().now_us());
    ASSERT_TRUE(next) << "the wait ended without the close";
    EXPECT_EQ(next->type, kEventClose);
  }  // the display is closed: its errors are all in
  XSetErrorHandler(ignore_x_errors);
  EXPECT_EQ(SendErrors::count, 0) << "an event sent to the window arrived after it was gone";
}

// The fill level is what the host device has not yet consumed: it falls to
// zero on its own, running dry while started is one underrun, and a stopped
// queue plays out without one.
TEST_F(LivePlay, PlayoutFollowsWhatTheHostDeviceConsumes) {
  SdlPlayout playout(SdlContext::start(), 4800);
  std::vector<uint8_t> frames(2400 * AudioDevice::kFrameBytes, 0);
  playout.queue(0, frames.data(), 2400);
  EXPECT_TRUE(eventually([&] { return playout.state() == AudioState::Starved; }));
  EXPECT_EQ(playout.queued_frames(), 0u);
  EXPECT_EQ(playout.frames_played(), 2400u);
  EXPECT_EQ(playout.underruns(), 1u);

  // Filled to the brim across the end of the ring, then stopped.
  playout.queue(0, frames.data(), 2400);
  playout.queue(0, frames.data(), 2400);
  playout.stop();
  EXPECT_TRUE(eventually([&] { return playout.state() == AudioState::Idle; }));
  EXPECT_EQ(playout.frames_played(), 7200u);
  EXPECT_EQ(playout.underruns(), 1u);
}

// A queue that has played out and stayed idle a while closes the host
// device, whose thread then no longer wakes; the next frames open it again
// and play from the first.
TEST_F(LivePlay, ARestingHostDeviceIsClosedAndOpensAgainForTheNextFrames) {
  SdlPlayout playout(SdlContext::start(), 4800);
  std::vector<uint8_t> frames(2400 * AudioDevice::kFrameBytes, 0);
  playout.queue(0, frames.data(), 2400);
  playout.stop();
  EXPECT_TRUE(eventually([&] {
    playout.update(0);
    return !playout.host_device_open();
  }));
  EXPECT_EQ(playout.state(), AudioState::Idle);
  EXPECT_EQ(playout.frames_played(), 2400u);

  playout.queue(0, frames.data(), 2400);
  EXPECT_TRUE(playout.host_device_open());
  playout.stop();
  EXPECT_TRUE(eventually([&] { return playout.state() == AudioState::Idle; }));
  EXPECT_EQ(playout.frames_played(), 4800u);
  EXPECT_EQ(playout.underruns(), 0u);
}

struct KeyScript {
  const char* name;
  std::vector<std::string> steps;  // xdotool key names, "wait" (1.5 s), "close" or "interrupt"
  const char* same_effect;         // headless keys at 0 s with the effect of the steps
  bool plays_to_end;               // false: the steps end the run
};

void PrintTo(const KeyScript& s, std::ostream* out) { *out << s.name; }

class LiveKeys : public LivePlay, public testing::WithParamInterface<KeyScript> {};

// Microseconds of the longest time between a stop of the device and the
// next write to it, from a trace.
uint64_t longest_stop(const std::string& trace) {
  std::regex line(R"(t=(\d+)us pid=\d+ (\d+) )");
  uint64_t longest = 0, stopped_at = 0;
  bool stopped = false;
  std::istringstream in(trace);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    uint64_t t = std::stoull(m[1]);
    int nr = std::stoi(m[2]);
    if (nr == abi::call::audio_stop && !stopped) stopped = true, stopped_at = t;
    if ((nr == abi::call::audio_write || nr == abi::call::audio_stream_write) && stopped)
      stopped = false, longest = std::max(longest, t - stopped_at);
  }
  return longest;
}

TEST_P(LiveKeys, ActOnThePlayer) {
  const KeyScript& script = GetParam();
  Reference plain = headless("", "plain");
  Reference changed = headless(script.same_effect, "changed");
  start_live({"--trace", path("trace.txt"), "--report"});
  Window w = find_window();
  ASSERT_NE(w, 0u) << "no live window";
  for (const std::string& step : script.steps) {
    if (step == "wait")
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the length of the pause
    else if (step == "close")
      close_window(w);
    else if (step == "interrupt")
      interrupt(w);
    else
      press(w, step);
  }
  if (script.plays_to_end) {
    EXPECT_TRUE(window_shows(w, changed.last_frame));
    press(w, "q");
  }
  test::CommandRun r = live_result();
  bool interrupted = std::count(script.steps.begin(), script.steps.end(), "interrupt") > 0;
  EXPECT_EQ(r.exit_status, interrupted ? 128 + SIGINT : 0) << r.stderr_text;

  std::vector<int16_t> samples = read_wav(path("live.wav"));
  EXPECT_TRUE(is_spliced(samples, plain.samples, changed.samples));
  // The run ends after the host device has played what the device took.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.stderr_text, m,
                                std::regex(R"(frames accepted (\d+), frames played (\d+))")))
      << r.stderr_text;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(std::stoul(m[1]), samples.size() / 2);
  if (script.plays_to_end) {
    EXPECT_EQ(samples.size(), plain.samples.size());
    if (plain.samples != changed.samples) {
      EXPECT_NE(samples, plain.samples) << "the key changed nothing";
    }
  } else {
    EXPECT_LT(samples.size(), plain.samples.size()) << "played to the end, not quit";
  }
  if (std::find(script.steps.begin(), script.steps.end(), "wait") != script.steps.end()) {
    EXPECT_GE(longest_stop(root.read_file("trace.txt")), 500000u)
        << "the device was not left unfed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, LiveKeys,
    testing::Values(KeyScript{"SpacePausesAndResumes", {"space", "wait", "space"}, "", true},
                    KeyScript{"PlusRaisesTheVolume", {"plus"}, "0:+", true},
                    KeyScript{"MinusLowersTheVolume", {"minus"}, "0:-", true},
                    KeyScript{"QQuits", {"q"}, "", false},
                    KeyScript{"EscQuits", {"Escape"}, "", false},
                    KeyScript{"ClosingTheWindowQuits", {"close"}, "", false},
                    KeyScript{"CtrlCEndsInOrder", {"interrupt"}, "", false}),
    [](const testing::TestParamInfo<KeyScript>& info) { return std::string(info.param.name); });

// vyros-play on the desktop: one window for the whole list, > (typed with
// Shift) moves on to the next track, q ends the list.
TEST_F(LivePlay, PlaylistMovesOnWithGreaterAndEndsWithQ) {
  std::vector<std::vector<int16_t>> tracks;
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::vector<int16_t> s(2 * 48000 * 20);  // 20 s: none plays out during the test
    for (auto& x : s) x = int16_t(int((seed = seed * 1103515245u + 12345u) >> 16) % 20000 - 10000);
    SF_INFO info{};
    info.samplerate = 48000, info.channels = 2, info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f =
        sf_open(path("t" + std::to_string(tracks.size()) + ".wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_short(f, s.data(), sf_count_t(s.size() / 2));
    sf_close(f);
    tracks.push_back(std::move(s));
  }
  live_ = std::async(std::launch::async, test::run_command, std::string(VYROS_PLAY_PATH),
                     std::vector<std::string>{"--live", path("t0.wav"), path("t1.wav"),
                                              path("t2.wav"), "--wav", path("live.wav")});
  Window w = find_window();
  ASSERT_NE(w, 0u) << "no live window";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  press(w, "greater");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto [windows, found] = shell("xdotool search --name '^View \\(DAXO\\)$' 2>/dev/null");
  EXPECT_EQ(windows, std::to_string(w) + "\n") << "not the one window of the list";
  press(w, "q");
  test::CommandRun r = live_result();
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Playing 2/3: t1.wav"), std::string::npos) << r.stdout_text;
  EXPECT_EQ(r.stdout_text.find("Playing 3/3"), std::string::npos) << r.stdout_text;
  // A part of the first track, then a part of the second.
  std::vector<int16_t> heard = read_wav(path("live.wav"));
  size_t first = 0;
  while (first < heard.size() && heard[first] == tracks[0][first]) ++first;
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, tracks[0].size());
  ASSERT_LT(first, heard.size()) << "nothing of the second track";
  EXPECT_TRUE(std::equal(heard.begin() + long(first), heard.end(), tracks[1].begin()));
}

struct KeyCase {
  SDL_Keycode key;
  uint16_t modifiers;
  std::optional<int32_t> code;
};

TEST(KeyMap, GivesCharactersAndTheSpecialCodesThePlayerReads) {
  // clang-format off
  const KeyCase cases[] = {
      {SDLK_SPACE, KMOD_NONE, ' '},      {SDLK_q, KMOD_NONE, 'q'},
      {SDLK_q, KMOD_LSHIFT, 'Q'},        {SDLK_q, KMOD_CAPS, 'Q'},
      {SDLK_q, KMOD_CAPS | KMOD_RSHIFT, 'q'},
      {SDLK_EQUALS, KMOD_LSHIFT, '='},   {SDLK_MINUS, KMOD_NONE, '-'},
      {SDLK_KP_PLUS, KMOD_NONE, '+'},    {SDLK_KP_MINUS, KMOD_NONE, '-'},
      {SDLK_ESCAPE, KMOD_NONE, 27},      {SDLK_RETURN, KMOD_NONE, '\n'},
      {SDLK_UP, KMOD_NONE, 0x2102},      {SDLK_DOWN, KMOD_NONE, 0x2103},
      {SDLK_F1, KMOD_NONE, std::nullopt}, {SDLK_LSHIFT, KMOD_LSHIFT, std::nullopt},
  };
  // clang-format on
  for (const KeyCase& c : cases)
    EXPECT_EQ(key_code(c.key, c.modifiers), c.code)
        << SDL_GetKeyName(c.key) << " mod " << c.modifiers;
  EXPECT_FALSE(key_repeats(SDLK_SPACE));
  EXPECT_TRUE(key_repeats(SDLK_EQUALS));
}

struct MissingDevice {
  const char* name;
  const char* display;       // nullptr: DISPLAY unset
  const char* audio_driver;  // SDL_AUDIODRIVER
  const char* mode;
  int status;
  const char* line;  // what the one line on standard error says
};

void PrintTo(const MissingDevice& c, std::ostream* out) { *out << c.name; }

class LiveWithoutDevices : public LivePlay, public testing::WithParamInterface<MissingDevice> {};

TEST_P(LiveWithoutDevices, FailsAtStartInOneLineOrFallsBackWhenAsked) {
  const MissingDevice& c = GetParam();
  std::string display = display_->name();
  if (c.display)
    ::setenv("DISPLAY", display.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
  ::setenv("SDL_AUDIODRIVER", c.audio_driver, 1);
  test::CommandRun r = test::run_vyros_run(player_args({c.mode, "--wav", path("out.wav")}));
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);

  EXPECT_EQ(r.exit_status, c.status) << r.stderr_text;
  EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find(c.line), std::string::npos) << r.stderr_text;
  // Only the fallback plays (headless, to the end of the track).
  EXPECT_EQ(read_wav(path("out.wav")).size(), c.status == 0 ? 2u * 48 * kTrackMs : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveWithoutDevices,
    testing::Values(MissingDevice{"NoDisplay", nullptr, "dummy", "--live", 2, "needs a display"},
                    MissingDevice{"NoDisplayAuto", nullptr, "dummy", "--live=auto", 0,
                                  "running headless"}),
    [](const testing::TestParamInfo<MissingDevice>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vyros
