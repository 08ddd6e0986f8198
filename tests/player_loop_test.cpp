// ctest-labels: guest
// Whole runs of the player with a scripted window system, device and clock:
// start-up failures, keys, pause and resume, end of track, quitting,
// layout and the redraw throttle.
#include <map>

#include <vyros/abi.h>

#include "player_fixture.h"
#include "player_help.h"
#include "services/gui_records.h"

namespace {

namespace abi = vyros::abi;
using namespace player_test;
using vyros::Kernel;
using vyros::SyscallArgs;
using vyros::test::run_program;

constexpr int32_t kKey = VYROS_EVENT_KEY, kClose = VYROS_EVENT_CLOSE;

struct Event {
  int32_t type, key;
};

// The kernel side of a run. Passes are counted by the size query that
// starts each one (pass 1 is the first); everything is recorded by pass.
struct Script {
  int32_t probe = 0, init = 0, window = 4;
  std::map<int, std::vector<Event>> events;          // by pass
  std::map<int, std::pair<int32_t, int32_t>> sizes;  // by pass; else 640x480
  std::map<int, int32_t> size_results;               // by pass; a failing query writes nothing
  std::map<int, uint32_t> ticks;                     // by pass; else the last one
  int room = 1 << 30;                                // device writes accepted per pass
  int quit_after = 200;  // a run that goes on longer is closed, and the test fails

  int pass = 0;
  uint32_t tick = 1000;
  std::vector<std::string> create_texts;
  std::map<int, int> renders, writes, polls;
  std::map<int, std::string> format_line, status_line;
  std::map<int, std::pair<int32_t, int32_t>> footer;  // footer rect (y, w) by pass
  std::vector<int> stops;                             // pass of each 116
  std::vector<int32_t> redraw_flags;                  // arguments of 23
  bool forced_quit = false;

  void install(Kernel& k) {
    k.override_call(abi::call::audio_probe, [this](Kernel&, const SyscallArgs&) { return probe; });
    k.override_call(abi::call::audio_init, [this](Kernel&, const SyscallArgs&) { return init; });
    k.override_call(abi::call::audio_stop, [this](Kernel&, const SyscallArgs&) {
      stops.push_back(pass);
      return 0;
    });
    k.override_call(abi::call::ticks, [this](Kernel&, const SyscallArgs&) {
      if (ticks.count(pass)) tick = ticks[pass];
      return int32_t(tick);
    });
    k.override_call(abi::call::gui_create, [this](Kernel& kk, const SyscallArgs& a) {
      create_texts = {kk.memory().read_cstr(a.slot[0]), kk.memory().read_cstr(a.slot[1])};
      return window;
    });
    k.override_call(abi::call::gui_set_continuous_redraw, [this](Kernel&, const SyscallArgs& a) {
      redraw_flags.push_back(a.sarg(1));
      return 0;
    });
    k.override_call(abi::call::gui_get_content_size, [this](Kernel& kk, const SyscallArgs& a) {
      ++pass;
      auto size = sizes.count(pass) ? sizes[pass] : std::pair<int32_t, int32_t>{640, 480};
      int32_t result = size_results.count(pass) ? size_results[pass] : 0;
      if (result >= 0)
        vyros::write_record(kk.memory(), a.slot[1], vyros::gui_size{size.first, size.second});
      return result;
    });
    k.override_call(abi::call::gui_poll_event, [this](Kernel& kk, const SyscallArgs& a) {
      ++polls[pass];
      auto& queue = events[pass];
      if (queue.empty() && pass >= quit_after) {
        forced_quit = true;
        queue.push_back({kClose, 0});
      }
      if (queue.empty()) return 0;
      Event e = queue.front();
      queue.erase(queue.begin());
      vyros::write_record(kk.memory(), a.slot[1], vyros::gui_event{e.type, e.key, {}});
      return 1;
    });
    k.override_call(abi::call::gui_begin, [this](Kernel&, const SyscallArgs&) {
      ++renders[pass];
      return 0;
    });
    k.override_call(abi::call::gui_clear, [](Kernel&, const SyscallArgs&) { return 0; });
    k.override_call(abi::call::gui_present, [](Kernel&, const SyscallArgs&) { return 0; });
    k.override_call(abi::call::gui_fill_rect, [this](Kernel& kk, const SyscallArgs& a) {
      auto r = vyros::read_record<vyros::gui_rect>(kk.memory(), a.slot[1]);
      if (r.color == 0x262626) footer[pass] = {r.y, r.w};
      return 0;
    });
    k.override_call(abi::call::gui_draw_text, [this](Kernel& kk, const SyscallArgs& a) {
      auto t = vyros::read_record<vyros::gui_text>(kk.memory(), a.slot[1]);
      std::string text = kk.memory().read_cstr(t.text, 4096);
      if (t.x == 20) format_line[pass] = text;
      if (t.x == 6) status_line[pass] = text;
      return 0;
    });
    k.override_call(abi::call::audio_write, [this](Kernel&, const SyscallArgs&) {
      if (writes[pass] >= room) return -1;
      ++writes[pass];
      return 0;
    });
    k.override_call(abi::call::audio_stream_write, [this](Kernel&, const SyscallArgs&) {
      if (writes[pass] >= room) return 0;
      ++writes[pass];
      return 1;  // one 4096-byte unit per offer
    });
    k.override_call(abi::call::usleep, [](Kernel&, const SyscallArgs&) { return 0; });
  }
  void keys(int at_pass, std::initializer_list<int32_t> codes) {
    for (int32_t c : codes) events[at_pass].push_back({kKey, c});
  }
};

class Loop : public ::testing::Test {
 protected:
  TempRoot root;
  Script script;
  vyros::test::ProgramRun run;

  // A raw 44100 Hz stereo track of `frames` frames.
  std::string track(uint32_t frames = 44100) {
    Bytes pcm(size_t(frames) * 4, 0x11);
    return put(root, "track.daxo", daxo::make_file({2, 16, 44100}, pcm, daxo::Coding::Raw));
  }
  void start(const std::vector<std::string>& args) {
    run = run_program("view_backend_daxo", args, bounded(root),
                      [this](Kernel& k) { script.install(k); });
    ASSERT_EQ(run.outcome.stop, vyros::Stop::Exited) << run.outcome.message;
  }
  // A run that is expected to end by the script's own events.
  void play(const std::vector<std::string>& args) {
    start(args);
    EXPECT_FALSE(script.forced_quit) << "the player did not quit when asked";
  }
  std::vector<vyros::TraceRecord> calls(uint32_t nr) const {
    std::vector<vyros::TraceRecord> out;
    for (const auto& t : run.trace)
      if (t.nr == nr) out.push_back(t);
    return out;
  }
  // Index in the trace of the first call nr at or after `from`, or -1.
  long find(uint32_t nr, size_t from = 0) const {
    for (size_t i = from; i < run.trace.size(); ++i)
      if (run.trace[i].nr == nr) return long(i);
    return -1;
  }
};

TEST_F(Loop, StartupFailures) {
  std::string good = track(100);
  std::string bad = put(root, "bad.daxo", Bytes(40, 0));
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int32_t probe, init, window;
    std::string line;
    bool opens;         // the file was opened (and must be closed again)
    bool stops;         // the device is stopped before returning
    std::string tried;  // of probe (P), init (I) and window (W), the steps tried
  };
  const Row rows[] = {
      {"no argument", {}, 0, 0, 4, "Usage: view_backend_daxo <input.daxo>", false, false, ""},
      {"empty argument", {""}, 0, 0, 4, "Usage: view_backend_daxo <input.daxo>", false, false, ""},
      {"missing file",
       {"/nothing.daxo"},
       0,
       0,
       4,
       "view_backend_daxo: failed to load audio",
       false,
       false,
       ""},
      {"invalid file", {bad}, 0, 0, 4, "view_backend_daxo: failed to load audio", true, false, ""},
      {"no device",
       {good},
       1,
       0,
       4,
       "view_backend_daxo: no audio hardware detected",
       true,
       false,
       "P"},
      {"probe negative",
       {good},
       -19,
       0,
       4,
       "view_backend_daxo: no audio hardware detected",
       true,
       false,
       "P"},
      {"device init fails",
       {good},
       0,
       -5,
       4,
       "view_backend_daxo: failed to initialize audio hardware",
       true,
       false,
       "PI"},
      {"init positive",
       {good},
       0,
       1,
       4,
       "view_backend_daxo: failed to initialize audio hardware",
       true,
       false,
       "PI"},
      {"no window", {good}, 0, 0, -1, "view_backend_daxo: gui_create failed", true, true, "PIW"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    script = Script{};
    script.probe = r.probe;
    script.init = r.init;
    script.window = r.window;
    start(r.args);
    EXPECT_EQ(run.outcome.exit_status, 1);
    EXPECT_EQ(run.stdout_text, r.line + "\n");
    EXPECT_EQ(calls(abi::call::open).empty(), r.args.empty() || r.args[0].empty());
    EXPECT_TRUE(open_descriptors(run.trace).empty()) << "file left open";
    if (r.opens) {
      long open = find(abi::call::open);
      ASSERT_GE(open, 0);
      EXPECT_GE(run.trace[size_t(open)].result, 0);
      EXPECT_GT(find(abi::call::close, size_t(open)), open);
    }
    EXPECT_EQ(script.stops.size(), r.stops ? 1u : 0u);
    if (r.stops) {
      EXPECT_LT(find(abi::call::audio_stop), find(abi::call::close))
          << "stopped before the file is released";
    }
    std::string tried;
    for (const auto& t : run.trace) {
      if (t.nr == abi::call::audio_probe) tried += 'P';
      if (t.nr == abi::call::audio_init) tried += 'I';
      if (t.nr == abi::call::gui_create) tried += 'W';
    }
    EXPECT_EQ(tried, r.tried);
    EXPECT_TRUE(calls(abi::call::gui_get_content_size).empty()) << "no loop pass";
    EXPECT_TRUE(script.redraw_flags.empty());
  }
  // The steps that were not reached were not tried.
  script = Script{};
  script.probe = 1;
  start({good});
  EXPECT_TRUE(calls(abi::call::audio_init).empty());
  EXPECT_TRUE(calls(abi::call::gui_create).empty());
}

// main called directly, with vectors no shell would build: the count
// decides before the vector is looked at, and a null argument is refused.
TEST(Startup, UsageWithoutAUsableArgument) {
  TempRoot root;
  root.write_file("t.daxo", daxo::make_file({1, 8, 8000}, Bytes(100, 0x80), daxo::Coding::Raw));
  struct Row {
    uint32_t argc;
    bool null_argument;
  };
  for (const Row& r : {Row{0, false}, Row{1, false}, Row{2, true}, Row{3, true}}) {
    SCOPED_TRACE(testing::Message() << "argc " << r.argc << (r.null_argument ? ", null" : ""));
    vyros::test::Guest g("view_backend_daxo", bounded(root));
    uint32_t argv = g.alloc(16);
    g.set_u32(argv, g.str("view_backend_daxo"));
    g.set_u32(argv + 4, r.null_argument ? 0 : g.str("/t.daxo"));
    g.set_u32(argv + 8, g.str("/t.daxo"));
    EXPECT_EQ(g.call_i("main", {r.argc, argv}), 1);
    EXPECT_EQ(g.output(), "Usage: view_backend_daxo <input.daxo>\n");
    EXPECT_TRUE(g.calls(abi::call::open).empty()) << "no file opened";
  }
}

TEST_F(Loop, NormalRunFromStartToQuit) {
  script.keys(2, {27});
  script.room = 2;
  play({track(), "ignored.daxo"});
  EXPECT_EQ(run.outcome.exit_status, 0);
  EXPECT_EQ(run.stdout_text, "");
  EXPECT_EQ(script.create_texts,
            (std::vector<std::string>{"View (DAXO)", VYROS_PLAYER_WINDOW_HELP}));
  EXPECT_EQ(script.redraw_flags, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(calls(abi::call::audio_probe).size(), 1u);
  EXPECT_EQ(calls(abi::call::audio_init).size(), 1u);
  EXPECT_EQ(script.stops, (std::vector<int>{2}));  // at shutdown only
  // Order at start: open, probe, init, window, redraw on; at the end:
  // stop, redraw off, close, exit.
  long open = find(abi::call::open), probe = find(abi::call::audio_probe),
       init = find(abi::call::audio_init), create = find(abi::call::gui_create),
       on = find(abi::call::gui_set_continuous_redraw);
  EXPECT_TRUE(open < probe && probe < init && init < create && create < on);
  long stop = find(abi::call::audio_stop),
       off = find(abi::call::gui_set_continuous_redraw, size_t(on) + 1),
       close = find(abi::call::close, size_t(stop));
  EXPECT_TRUE(stop < off && off < close && close < find(abi::call::exit));
  EXPECT_EQ(calls(abi::call::open).size(), 1u) << "only the first argument is opened";
  EXPECT_EQ(run.trace[size_t(open)].slot[1], 0u);  // read-only
  EXPECT_TRUE(open_descriptors(run.trace).empty());
  // Every pass sleeps 10 ms; two passes ran.
  auto sleeps = calls(abi::call::usleep);
  ASSERT_EQ(sleeps.size(), 2u);
  for (const auto& s : sleeps) EXPECT_EQ(s.slot[0], 10000u);
  EXPECT_EQ(script.status_line[1], "/track.daxo | 0.0s / 1.0s | 100% | playing");
  EXPECT_GT(script.writes[1], 0);
}

TEST_F(Loop, Keys) {
  struct Row {
    const char* what;
    int32_t key;
    int volume_change;  // in percent
    bool redraws;
  };
  // clang-format off
  const Row rows[] = {
      {"+", '+', 10, true},          {"=", '=', 10, true},
      {"0x2102", 0x2102, 10, true},  {"+ with upper bits", 0x7700002B, 10, true},
      {"-", '-', -10, true},         {"_", '_', -10, true},
      {"0x2103", 0x2103, -10, true}, {"= with upper bits", 0x13D, 10, true},
      {"- with upper bits", -0xFFD3, -10, true},  // 0xFFFF002D
      {"low byte 02 alone", 0x3302, 0, false},    {"0x2102 plus upper bits", 0x12102, 0, false},
      {"letter", 'a', 0, false},     {"nothing", 0, 0, false},
      {"Space with upper bits (pause)", 0x5520, 0, true},
      {"Space with upper bits (resume)", 0x7FFFFF20, 0, true},
  };
  // clang-format on
  int p = 2;
  for (const Row& r : rows) script.keys(p++, {r.key});
  script.events[p].push_back({2, '+'});  // not a key event: ignored
  script.keys(p + 1, {'q'});
  script.ticks[p + 1] = 5000;  // the quit pass's redraw is due by time
  script.room = 0;             // the track never ends on its own
  play({track()});
  int volume = 100;
  p = 2;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    volume += r.volume_change;
    EXPECT_EQ(script.renders[p], r.redraws ? 1 : 0);
    if (r.redraws) {
      EXPECT_EQ(script.format_line[p],
                "Audio: 44100 Hz, 16-bit, stereo | vol " + std::to_string(volume) + "%");
    }
    ++p;
  }
  // The two Space rows close the table: a pause stops the device, the
  // resume does not; shutdown stops it again.
  EXPECT_EQ(script.stops, (std::vector<int>{p - 2, p + 1}));
  EXPECT_EQ(script.renders[p], 0) << "other event types are ignored";
  EXPECT_EQ(script.renders[p + 1], 1) << "the quit pass still redraws";
  EXPECT_EQ(script.format_line[p + 1],
            "Audio: 44100 Hz, 16-bit, stereo | vol " + std::to_string(volume) + "%");
}

TEST_F(Loop, QuitKeysAndCloseEvent) {
  struct Row {
    const char* what;
    Event event;
  };
  const Row rows[] = {
      {"Esc", {kKey, 27}},
      {"q", {kKey, 'q'}},
      {"Q", {kKey, 'Q'}},
      {"q, upper bits", {kKey, 0x4A71}},
      {"Esc, upper bits", {kKey, 0x1B1B}},
      {"close event", {kClose, 0}},
      {"close event with a key code", {kClose, '+'}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    script = Script{};
    script.events[3] = {r.event};
    play({track()});
    EXPECT_EQ(run.outcome.exit_status, 0);
    EXPECT_EQ(script.pass, 3);
  }
}

TEST_F(Loop, VolumeStopsAtItsLimitsAndStillRedraws) {
  script.room = 0;
  for (int p = 2; p < 2 + 32; ++p) script.keys(p, {'+'});    // 100 -> 400, then 2 more
  for (int p = 34; p < 34 + 43; ++p) script.keys(p, {'-'});  // 400 -> 0, then 3 more
  script.keys(77, {'q'});
  play({track()});
  for (int p : {31, 32, 33}) {
    EXPECT_EQ(script.renders[p], 1) << p;
    EXPECT_EQ(script.format_line[p], "Audio: 44100 Hz, 16-bit, stereo | vol 400%") << p;
  }
  for (int p : {74, 75, 76}) {
    EXPECT_EQ(script.renders[p], 1) << p;
    EXPECT_EQ(script.format_line[p], "Audio: 44100 Hz, 16-bit, stereo | vol 0%") << p;
  }
}

TEST_F(Loop, PauseAndResume) {
  // Device format, so that the file streams straight through in units of
  // 4096 bytes, one per pass: 40 passes for the track.
  Bytes pcm(40 * 4096);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7);
  std::string path = put(root, "t.daxo", daxo::make_file({2, 16, 48000}, pcm, daxo::Coding::Raw));
  script.keys(3, {' '});
  script.keys(6, {' '});
  script.keys(60, {'q'});
  play({path});
  EXPECT_EQ(calls(abi::call::audio_init).size(), 1u) << "no second init on resume";
  // Stopped on pause, at the end of the track, at shutdown.
  ASSERT_EQ(script.stops.size(), 3u);
  EXPECT_EQ(script.stops[0], 3);
  EXPECT_EQ(script.stops[2], 60);
  for (int p : {3, 4, 5}) EXPECT_EQ(script.writes[p], 0) << p;
  EXPECT_EQ(script.status_line[3].substr(script.status_line[3].size() - 6), "paused");
  EXPECT_EQ(script.status_line[6].substr(script.status_line[6].size() - 7), "playing");
  // Passes 1, 2 and 6 on fed one unit each; the last unit ends the track.
  EXPECT_EQ(script.writes[1] + script.writes[2], 2);
  EXPECT_EQ(script.stops[1], 6 + 37);
  int total = 0;
  for (auto& [p, n] : script.writes) total += n;
  EXPECT_EQ(total, 40);
  // Offers continue where the pause left them: no byte offered twice
  // once taken, so the offers' addresses walk through the buffer.
  auto offers = calls(abi::call::audio_stream_write);
  ASSERT_EQ(offers.size(), 40u);
  EXPECT_EQ(offers[2].slot[0], offers[1].slot[0] + 4096);
}

TEST_F(Loop, EndOfTrackStopsAndSpaceDoesNotRestart) {
  script.keys(3, {' '});
  script.keys(5, {'q'});
  play({track(441)});  // 480 output frames: one block
  // Ends on pass 1 (stop), resumes and ends again on pass 3 (stop), then
  // quits on pass 5 (stop at shutdown).
  EXPECT_EQ(script.stops, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(script.writes[1], 1);
  EXPECT_EQ(script.writes[3], 0);
  EXPECT_EQ(script.status_line[1], "/track.daxo | 0.0s / 0.0s | 100% | paused");
  EXPECT_EQ(script.renders[3], 1);
  EXPECT_EQ(script.status_line[3], "/track.daxo | 0.0s / 0.0s | 100% | paused");
}

// A track whose blocks need more bytes than the stream's buffer holds
// cannot be streamed: it stays in the playing state, without progress and
// without offers, until the user quits; it does not end as if played.
TEST_F(Loop, TrackTooFastToStreamStaysPlayingWithoutProgress) {
  Bytes pcm(size_t(100000) * 4, 0);
  std::string path =
      put(root, "fast.daxo", daxo::make_file({2, 16, 400000}, pcm, daxo::Coding::Raw));
  for (int p = 1; p <= 5; ++p) script.ticks[p] = uint32_t(1000 * p);  // a redraw each pass
  script.keys(5, {'q'});
  play({path});
  EXPECT_EQ(script.stops, (std::vector<int>{5})) << "stopped before the user quit";
  EXPECT_TRUE(calls(abi::call::audio_write).empty());
  EXPECT_TRUE(calls(abi::call::audio_stream_write).empty());
  for (int p = 1; p <= 4; ++p) {
    SCOPED_TRACE(p);
    const std::string& line = script.status_line[p];
    EXPECT_TRUE(line.starts_with("/fast.daxo | 0.0s / ")) << line;
    EXPECT_TRUE(line.ends_with(" | playing")) << line;
  }
}

TEST_F(Loop, QuitWhilePausedStopsOnceAtShutdown) {
  script.room = 0;
  script.keys(2, {' '});
  script.keys(4, {'q'});
  play({track()});
  EXPECT_EQ(script.stops, (std::vector<int>{2, 4}));
}

TEST_F(Loop, EventsBehindAQuitAreNotHandled) {
  script.room = 0;
  script.keys(2, {'+', 'q', '+', '+', ' '});
  play({track()});
  EXPECT_EQ(script.polls[2], 2);
  EXPECT_EQ(script.format_line[2], "Audio: 44100 Hz, 16-bit, stereo | vol 110%");
  EXPECT_EQ(script.status_line[2].substr(script.status_line[2].size() - 7), "playing");
  EXPECT_EQ(script.pass, 2);
  // The quit pass does not pump but still sleeps.
  long quit_poll = -1;
  for (size_t i = 0; i < run.trace.size(); ++i)
    if (run.trace[i].nr == abi::call::gui_poll_event) quit_poll = long(i);
  EXPECT_EQ(find(abi::call::audio_write, size_t(quit_poll)), -1);
  EXPECT_GT(find(abi::call::usleep, size_t(quit_poll)), quit_poll);
}

// Each pass: layout, events, pumping, clock, drawing, sleep, in that order;
// a quit pass skips only the pumping, a pass with nothing due the drawing.
TEST_F(Loop, StepsOfAPassRunInOrder) {
  script.room = 2;
  script.keys(2, {'+'});
  script.ticks[3] = 1000;  // pass 3: nothing changed, no time passed
  script.keys(4, {'q'});
  script.ticks[4] = 1100;  // a quit sets nothing: the quit pass draws by time
  play({track()});
  auto step = [](uint32_t nr) -> char {
    switch (nr) {
      case 19: return 'L';  // layout
      case 15: return 'E';  // events
      case 3:
      case 115:
      case 118: return 'P';  // pump: refill and writes
      case 109: return 'T';  // clock
      case 10:
      case 11:
      case 12:
      case 13:
      case 14: return 'D';  // drawing
      case 22: return 'S';  // sleep
      default: return '?';
    }
  };
  std::map<int, std::string> steps;  // by pass, repeats folded
  int pass = 0;
  for (const auto& t : run.trace) {
    if (t.nr == abi::call::gui_get_content_size) ++pass;
    if (pass == 0 || t.nr == abi::call::gui_set_continuous_redraw ||
        t.nr == abi::call::audio_stop || t.nr == abi::call::close || t.nr == abi::call::exit)
      continue;
    char s = step(t.nr);
    if (steps[pass].empty() || steps[pass].back() != s) steps[pass] += s;
  }
  EXPECT_EQ(steps[1], "LEPTDS");
  EXPECT_EQ(steps[2], "LEPTDS");
  EXPECT_EQ(steps[3], "LEPTS");
  EXPECT_EQ(steps[4], "LETDS");
}

TEST_F(Loop, LayoutFallbacks) {
  struct Row {
    int32_t w, h, result;
    int32_t footer_y, footer_w;
  };
  // clang-format off
  const Row rows[] = {
      {0, 0, 0, 542, 920},    {-3, -1, 0, 542, 920}, {800, 600, 0, 582, 800},
      {700, 57, 0, 40, 700},  {700, 58, 0, 40, 700}, {700, 59, 0, 41, 700},
      {1, 1, 0, 40, 1},       {123, 456, -1, 542, 920},  // failing query
      {-5, 300, 0, 282, 920}, {300, 0, 0, 542, 300},
  };
  // clang-format on
  int p = 1;
  for (const Row& r : rows) {
    script.sizes[p] = {r.w, r.h};
    script.size_results[p] = r.result;
    script.keys(p, {'+'});  // forces a redraw each pass
    ++p;
  }
  script.keys(p, {'q'});
  script.room = 0;
  play({track()});
  p = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
    EXPECT_EQ(script.footer[p], (std::pair<int32_t, int32_t>{r.footer_y, r.footer_w}));
    ++p;
  }
}

TEST_F(Loop, RedrawThrottle) {
  struct Row {
    const char* what;
    std::vector<uint32_t> ticks;  // per pass from pass 1
    std::vector<int> redraws;     // passes that redraw
  };
  const Row rows[] = {
      {"every 100 ms", {1000, 1050, 1099, 1100, 1150, 1199, 1200}, {1, 4, 7}},
      {"counter wraps", {0xFFFFFFC0, 0xFFFFFFF0, 0x10, 0x23, 0x24, 0x50}, {1, 5}},
      {"clock standing still", {500, 500, 500, 500}, {1}},
      {"tick 0 means never drawn", {0, 50, 60, 100, 159, 160}, {1, 2, 5}},
      {"clock going back", {1000, 900, 1099, 1100}, {1, 2, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    script = Script{};
    script.room = 0;
    for (size_t i = 0; i < r.ticks.size(); ++i) script.ticks[int(i) + 1] = r.ticks[i];
    int last = int(r.ticks.size()) + 1;
    script.ticks[last] = r.ticks.back();
    script.keys(last, {'q'});
    play({track()});
    std::vector<int> drawn;
    for (int p = 1; p < last; ++p)
      if (script.renders[p]) drawn.push_back(p);
    EXPECT_EQ(drawn, r.redraws);
    for (int p = 1; p <= last; ++p) EXPECT_LE(script.renders[p], 1);
  }
}

}  // namespace
