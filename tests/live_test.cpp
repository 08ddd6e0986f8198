// Live play on a desktop: vyros-run --live under a virtual X server that
// the fixture starts on a free display, with SDL's dummy audio driver, keys
// pressed with xdotool, the window read back with Xlib. Each live run is
// checked against headless runs of the same track: the pump's output does
// not depend on timing, so the samples must agree exactly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "daxo.h"
#include "guest.h"
#include "live/key_map.h"
#include "live/sdl_audio.h"
#include "services/raster.h"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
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
  static constexpr const char* kTitle = "View (DAXO)";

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

  // The live window, once it is shown; 0 if it never is.
  Window find_window() {
    Window found = 0;
    eventually([&] {
      auto [out, status] = shell("xdotool search --name '^View \\(DAXO\\)$' 2>/dev/null");
      if (status == 0 && !out.empty()) found = Window(std::stoul(out));
      return found != 0 || !live_running();
    });
    return found;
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
  void interrupt(Window w) {
    auto [pid, status] = shell("xdotool getwindowpid " + std::to_string(w));
    ASSERT_EQ(status, 0) << "the window names no process";
    ::kill(pid_t(std::stol(pid)), SIGINT);
  }

  // The window's content as the X server shows it.
  std::optional<Image> screenshot(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x_, w, &a) || a.map_state != IsViewable) return std::nullopt;
    XImage* shot = XGetImage(x_, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!shot) return std::nullopt;
    Image image(a.width, a.height);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) image.set_pixel(x, y, uint32_t(XGetPixel(shot, x, y)) & 0xFFFFFF);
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
  EXPECT_TRUE(samples == plain.samples) << samples.size() << " samples live, "
                                        << plain.samples.size() << " headless";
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
  // What the terminal got, without the lines script(1) adds around it.
  auto terminal = [&] {
    std::string text = std::filesystem::exists(typescript) ? root.read_file("terminal.txt") : "";
    size_t begin = text.find('\n'), done = text.rfind("\nScript done");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin + 1, done == std::string::npos ? std::string::npos : done - begin - 1);
  };
  const std::string line_start = "\rlive: ";
  auto count_lines = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find(line_start); at != std::string::npos; at = text.find(line_start, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return count_lines(terminal()) >= 3 || !live_running(); }));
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
  std::regex shape(R"(live: \d+\.\d s played \| \d+ frames presented \| \d+ underruns\x1b\[K)");
  for (size_t at = out.find(line_start); at != std::string::npos; at = out.find(line_start, at + 1)) {
    std::string line = out.substr(at + 1, out.find('\r', at + 1) - at - 1);
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
  EXPECT_EQ(out.find('\n'), std::string::npos) << "a line break: the line is not updated in place";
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
  std::regex line(R"(t=(\d+)us (\d+) )");
  uint64_t longest = 0, stopped_at = 0;
  bool stopped = false;
  std::istringstream in(trace);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    uint64_t t = std::stoull(m[1]);
    int nr = std::stoi(m[2]);
    if (nr == 116 && !stopped) stopped = true, stopped_at = t;
    if ((nr == 115 || nr == 118) && stopped) stopped = false, longest = std::max(longest, t - stopped_at);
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
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;

  std::vector<int16_t> samples = read_wav(path("live.wav"));
  EXPECT_TRUE(is_spliced(samples, plain.samples, changed.samples));
  // The run ends after the host device has played what the device took.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.stderr_text, m, std::regex(R"(frames accepted (\d+), frames played (\d+))")))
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
    EXPECT_GE(longest_stop(root.read_file("trace.txt")), 500000u) << "the device was not left unfed";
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

struct KeyCase {
  SDL_Keycode key;
  uint16_t modifiers;
  std::optional<int32_t> code;
};

TEST(KeyMap, GivesCharactersAndTheSpecialCodesThePlayerReads) {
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
  for (const KeyCase& c : cases)
    EXPECT_EQ(key_code(c.key, c.modifiers), c.code) << SDL_GetKeyName(c.key) << " mod " << c.modifiers;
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
  if (c.display) ::setenv("DISPLAY", display.c_str(), 1);
  else ::unsetenv("DISPLAY");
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
                    MissingDevice{"NoAudioDevice", "", "no-such-driver", "--live", 2,
                                  "needs an audio device"},
                    MissingDevice{"NoDisplayAuto", nullptr, "dummy", "--live=auto", 0,
                                  "running headless"}),
    [](const testing::TestParamInfo<MissingDevice>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vyros
