// Scripted window events: parsing, delivery in order one per poll without
// waiting, the event record, and the close that ends a run by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/device_options.h"
#include "guest.h"
#include "services/audio.h"
#include "services/core_services.h"
#include "services/device_outputs.h"
#include "services/devices.h"
#include "services/events.h"
#include "services/window.h"

namespace vyros {
namespace {

TEST(EventScript, ParsesTimesAndKeys) {
  struct Case {
    const char* text;
    std::vector<ScriptedEvent> events;
  } cases[] = {
      {"1.5:space,3:space,4:+,6:esc",
       {{1500000, 1, ' '}, {3000000, 1, ' '}, {4000000, 1, '+'}, {6000000, 1, 27}}},
      {" 0.25 : q ; 1500ms:minus\n2:=", {{250000, 1, 'q'}, {1500000, 1, '-'}, {2000000, 1, '='}}},
      {"2:0x2102,2:voldown,2:8450",
       {{2000000, 1, 0x2102}, {2000000, 1, 0x2103}, {2000000, 1, 8450}}},
      {"0.000001:0xFFFFFF71,7:close", {{1, 1, int32_t(0xFFFFFF71)}, {7000000, 3, 0}}},
      {"1:Q,1:5,1:,,1:comma",
       {{1000000, 1, 'Q'}, {1000000, 1, '5'}, {1000000, 1, ','}, {1000000, 1, ','}}},
      {"# a comment line\n1:ESC # trailing comment\n\n", {{1000000, 1, 27}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::string error;
    auto got = parse_event_script(c.text, &error);
    ASSERT_TRUE(got) << c.text << ": " << error;
    EXPECT_EQ(*got, c.events) << c.text;
  }
}

TEST(EventScript, RejectsBadEntriesWithAReason) {
  for (const char* bad : {"space", "1.5", "x:space", "1:nokey", "1:", "-1:q", "1.2.3:q",
                          "1:0x1FFFFFFFF", "1:space,2"}) {
    std::string error;
    EXPECT_FALSE(parse_event_script(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// --help names every kind of entry a script may hold, each as it parses.
TEST(EventScript, TheHelpNamesEveryKindOfEntry) {
  const std::string help = vyros::cli::event_script_help();
  struct Form {
    const char* in_help;
    const char* entry;
  };
  const Form forms[] = {
      {"space", "1:space"},
      {"esc", "1:esc"},
      {"enter", "1:enter"},
      {"backspace", "1:backspace"},
      {"up down", "1:down"},
      {"close", "1:close"},
      {"0x2102", "1:0x2102"},
      {"click(X,Y)", "1:click(3,4)"},
      {"click(X,Y,B)", "1:click(3,4,3)"},
      {"move(X,Y)", "1:move(3,4)"},
      {"wheel(STEPS)", "1:wheel(-1)"},
  };
  for (const Form& f : forms) {
    EXPECT_NE(help.find(f.in_help), std::string::npos) << f.in_help << " in\n" << help;
    std::string error;
    EXPECT_TRUE(parse_event_script(f.entry, &error)) << f.entry << ": " << error;
  }
}

TEST(EventScript, TimesAloneAsForPngAt) {
  // clang-format off
  struct { const char* text; std::optional<uint64_t> us; } cases[] = {
      {"1.5", 1500000}, {"800ms", 800000}, {" 2 ", 2000000}, {".25", 250000},
      {"0.0000019", 1}, {"1.5ms", 1500}, {"", std::nullopt}, {"ms", std::nullopt},
      {"soon", std::nullopt}, {"1.2.3", std::nullopt}, {"-1", std::nullopt},
      {"1:space", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(parse_event_time(c.text), c.us) << '"' << c.text << '"';
}

TEST(EventScript, ReadsAFile) {
  test::TempRoot dir;
  auto path = dir.write_file("events.txt", "# volume steps\n1:+\n2:-\n3:esc\n").string();
  std::string error;
  auto events = read_event_script(path, &error);
  ASSERT_TRUE(events) << error;
  EXPECT_EQ(events->size(), 3u);
  std::filesystem::remove(path);
  EXPECT_FALSE(read_event_script(path, &error));
}

// A file past the limit, or one that never ends, fails at once with a reason.
TEST(EventScript, FilesLargerThanTheLimitAreRefused) {
  test::TempRoot dir;
  std::string line = "1:+\n";
  std::string at_limit(kMaxEventFileBytes, ' ');
  at_limit.replace(0, line.size(), line);
  dir.write_file("at_limit.txt", at_limit);
  dir.write_file("over.txt", at_limit + " ");
  std::string error;
  auto events = read_event_script((dir.path() / "at_limit.txt").string(), &error);
  ASSERT_TRUE(events) << error;
  EXPECT_EQ(events->size(), 1u);
  EXPECT_FALSE(read_event_script((dir.path() / "over.txt").string(), &error));
  EXPECT_NE(error.find("larger than 1048576 bytes"), std::string::npos) << error;
  // A device is no regular file: refused before a byte is read.
  EXPECT_FALSE(read_event_script("/dev/zero", &error));
  EXPECT_NE(error.find("/dev/zero is not a regular file"), std::string::npos) << error;
}

TEST(EventQueue, DeliversDueEventsInTimeOrderOnePerTake) {
  EventQueue q({{3000, 1, 'c'}, {1000, 1, 'a'}, {3000, 1, 'd'}, {1000, 1, 'b'}});
  EXPECT_EQ(q.take(999), std::nullopt);
  std::string order;
  for (uint64_t t : {1000, 1000, 1000, 5000, 5000, 5000})
    if (auto e = q.take(t)) order += char(e->key);
  EXPECT_EQ(order, "abcd");  // equal times keep the script's order
  EXPECT_EQ(q.delivered(), 4u);
  EXPECT_EQ(q.pending(), 0u);
}

// Polls through the call, with the window and the clock of a real kernel.
class PollCall : public testing::Test {
 protected:
  test::Guest g{"runtime_test_image"};
  std::shared_ptr<WindowSystem> window = std::make_shared<WindowSystem>();
  int32_t handle = window->create("t", "h");

  // Call 15 (poll), or with wait set call 16.
  int32_t poll(EventService& service, uint32_t record, uint32_t size = 20, int32_t h = -2,
               bool wait = false) {
    return g.serve(service, wait ? 16 : 15, {uint32_t(h == -2 ? handle : h), record, size});
  }
  int32_t wait(EventService& service, uint32_t record) {
    return poll(service, record, 20, -2, true);
  }
  uint64_t now() { return g.kernel().clock().now_us(); }
};

TEST_F(PollCall, WritesA20ByteRecordAndNeverWaits) {
  auto q =
      std::make_shared<EventQueue>(std::vector<ScriptedEvent>{{500000, 1, 0x2102}, {500000, 3, 0}});
  EventService service(q, window);
  uint32_t rec = g.alloc(24);
  g.set_u32(rec + 20, 0xABCDEF01);  // just past the record: left alone
  for (uint32_t i = 0; i < 5; ++i) g.set_u32(rec + 4 * i, 0xFFFFFFFF);

  uint64_t before = g.kernel().clock().now_us();
  EXPECT_EQ(poll(service, rec), 0);
  EXPECT_EQ(g.kernel().clock().now_us(), before);  // polling does not wait for the event
  EXPECT_EQ(g.u32(rec), 0xFFFFFFFFu);

  g.kernel().clock().advance_us(500000);
  EXPECT_GT(poll(service, rec), 0);
  EXPECT_EQ(g.read(rec, 24),
            std::vector<uint8_t>({1, 0, 0, 0, 0x02, 0x21, 0, 0, 0,    0,    0,    0,
                                  0, 0, 0, 0, 0,    0,    0, 0, 0x01, 0xEF, 0xCD, 0xAB}));
  EXPECT_GT(poll(service, rec), 0);
  EXPECT_EQ(g.u32(rec), 3u);
  EXPECT_EQ(poll(service, rec), 0);
}

TEST_F(PollCall, FailedDeliveryKeepsTheEvent) {
  auto q = std::make_shared<EventQueue>(std::vector<ScriptedEvent>{{0, 1, 'q'}});
  EventService service(q, window);
  uint32_t edge = g.alloc(16) + 16;
  EXPECT_EQ(poll(service, edge - 16), kEFAULT);  // 20 bytes do not fit
  EXPECT_EQ(poll(service, 0), kEFAULT);
  EXPECT_LT(poll(service, g.alloc(20), 20, handle + 1), 0);
  EXPECT_LT(poll(service, g.alloc(20), 8), 0);
  uint32_t rec = g.alloc(20);
  EXPECT_GT(poll(service, rec), 0);
  EXPECT_EQ(g.u32(rec + 4), uint32_t('q'));
}

TEST_F(PollCall, WaitSleepsUntilTheNextEventIsDue) {
  auto q = std::make_shared<EventQueue>(
      std::vector<ScriptedEvent>{{500000, 1, 'a'}, {500000, 1, 'b'}, {750000, 3, 0}});
  EventService service(q, window);
  uint32_t rec = g.alloc(20);
  // clang-format off
  struct { uint64_t at_us; uint32_t type, key; } expected[] = {
      {500000, 1, 'a'}, {500000, 1, 'b'}, {750000, 3, 0}};
  // clang-format on
  for (const auto& e : expected) {
    EXPECT_EQ(wait(service, rec), 1);
    EXPECT_EQ(now(), e.at_us);  // not a microsecond later than needed
    EXPECT_EQ(g.u32(rec), e.type);
    EXPECT_EQ(g.u32(rec + 4), e.key);
  }
  // Nothing can come any more: the wait gives up at once instead of hanging.
  EXPECT_EQ(wait(service, rec), 0);
  EXPECT_EQ(now(), 750000u);
}

TEST_F(PollCall, WaitRefusesWhatThePollRefusesAndKeepsTheEvent) {
  auto q = std::make_shared<EventQueue>(std::vector<ScriptedEvent>{{1000, 1, 'q'}});
  EventService service(q, window);
  EXPECT_EQ(wait(service, 0), kEFAULT);
  EXPECT_LT(poll(service, g.alloc(20), 20, handle + 1, true), 0);
  EXPECT_LT(poll(service, g.alloc(20), 8, -2, true), 0);
  EXPECT_EQ(now(), 0u);  // no refused call slept
  uint32_t rec = g.alloc(20);
  EXPECT_EQ(wait(service, rec), 1);
  EXPECT_EQ(g.u32(rec + 4), uint32_t('q'));
}

// The automatic close comes 2 s after the device's sound ended; the wait
// sleeps exactly until then, as the device cannot change while it sleeps.
TEST_F(PollCall, WaitForTheAutomaticCloseSleepsUntilTheDeviceHasBeenSilentFor2s) {
  auto audio = std::make_shared<AudioDevice>(AudioConfig{4096});
  auto q = std::make_shared<EventQueue>();
  q->set_auto_close(audio);
  EventService service(q, window);
  uint32_t rec = g.alloc(20);
  audio->init(0);
  std::vector<uint8_t> chunk(4096);
  audio->write(0, chunk.data(), 4096);
  audio->write(0, chunk.data(), 4096);
  EXPECT_EQ(poll(service, rec), 0);
  EXPECT_EQ(wait(service, rec), 1);
  EXPECT_EQ(g.u32(rec), uint32_t(kEventClose));
  EXPECT_EQ(now(), 42667u + EventQueue::kIdleCloseUs);  // 2048 frames take 42.667 ms
  EXPECT_EQ(wait(service, rec), 0);
}

// On the real-time clock a wait for an event an hour away ends at the
// run's time limit, as a time-limit fault, and the event stays due.
TEST(WaitCall, OnTheRealTimeClockEndsAtTheTimeLimit) {
  KernelConfig c;
  c.real_time = true;
  c.wall_time_limit_s = 0.2;
  test::Guest g("runtime_test_image", c);
  auto window = std::make_shared<WindowSystem>();
  int32_t handle = window->create("t", "h");
  auto q = std::make_shared<EventQueue>(std::vector<ScriptedEvent>{{3600000000, 1, 'q'}});
  g.kernel().add_service(std::make_unique<EventService>(q, window));
  RunOutcome o = g.try_call("gui_wait_event", {uint32_t(handle), g.alloc(20)});
  EXPECT_EQ(o.stop, Stop::Fault);
  EXPECT_EQ(o.fault, FaultKind::TimeLimit) << o.message;
  EXPECT_EQ(q->pending(), 1u);
}

TEST(AutoClose, ComesAfter2sOfSilenceOnceTheScriptIsDelivered) {
  constexpr uint64_t kIdle = EventQueue::kIdleCloseUs;
  std::vector<uint8_t> chunk(4096);
  struct Case {
    const char* what;
    std::vector<ScriptedEvent> script;
    std::vector<uint64_t> writes_us;  // a 1024-frame write at each time (21.333 ms)
    uint64_t close_us;                // first time a take gives the close
  } cases[] = {
      {"never played: silent from the start", {}, {}, kIdle},
      {"silence counts from the end of the sound", {}, {0, 0}, 42667 + kIdle},
      {"a write during the silence starts it again", {}, {0, 1000000}, 1021334 + kIdle},
      {"not before the last scripted event", {{3000000, 1, ' '}}, {}, 3000000},
      {"a dry spell that ends is no close", {}, {0, 1500000, 3000000}, 3021334 + kIdle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto audio = std::make_shared<AudioDevice>(AudioConfig{4096});
    audio->init(0);
    EventQueue q(c.script);
    q.set_auto_close(audio);
    size_t next_write = 0;
    // Takes every millisecond, as a player's loop would, and once more just
    // before the close is due: none of them may close.
    auto take_close_at = [&](uint64_t t) {
      while (next_write < c.writes_us.size() && c.writes_us[next_write] <= t)
        audio->write(c.writes_us[next_write++], chunk.data(), 4096);
      auto e = q.take(t);
      if (e && e->type == kEventKey) e = q.take(t);  // a scripted key due at the same time
      return e && e->type == kEventClose;
    };
    for (uint64_t t = 0; t + 1 < c.close_us; t += 1000) ASSERT_FALSE(take_close_at(t)) << t;
    EXPECT_FALSE(take_close_at(c.close_us - 1));
    EXPECT_TRUE(take_close_at(c.close_us));
    EXPECT_TRUE(q.closed_when_idle());
    EXPECT_EQ(q.take(c.close_us + 1), std::nullopt);  // once only
  }
}

TEST(AutoClose, UnlessTurnedOff) {
  // Each set of devices on a kernel of its own: a kernel's calls have one owner.
  auto auto_close = [](const DeviceOptions& options) {
    Kernel k;
    add_core_services(k);
    return add_device_services(k, options).events->auto_close();
  };
  DeviceOptions with_script;
  with_script.events = {{1000, 1, ' '}};
  EXPECT_TRUE(auto_close(with_script));
  EXPECT_TRUE(auto_close(DeviceOptions{}));
  DeviceOptions off;
  off.auto_close = false;
  EXPECT_FALSE(auto_close(off));
}

// Applies one option by name as vyros-run does; returns its error text.
std::string apply(DeviceOptions& o, const std::string& name, const std::string& value = "") {
  for (const auto& opt : cli::device_options(o)) {
    if (name != opt.name) continue;
    try {
      opt.apply(value);
      return "";
    } catch (const cli::UsageError& e) {
      return e.what();
    }
  }
  ADD_FAILURE() << "no option " << name;
  return "";
}

TEST(DeviceOptions, SetTheDevicesUp) {
  DeviceOptions o;
  struct Good {
    const char* name;
    const char* value;
  } good[] = {{"--audio-buffer-ms", "40"}, {"--window-size", "300x200"}, {"--window-size-zero", ""},
              {"--png-at", "1.5,800ms"},   {"--events", "1:space"},      {"--events", "2:esc"},
              {"--no-audio", ""}};
  for (const auto& g : good) EXPECT_EQ(apply(o, g.name, g.value), "") << g.name;
  EXPECT_EQ(o.audio.buffer_frames, 1920u);
  EXPECT_FALSE(o.audio.present);
  EXPECT_EQ(o.window.width, 300);
  EXPECT_EQ(o.window.height, 200);
  EXPECT_EQ(o.window.size_query, WindowConfig::SizeQuery::Zero);
  EXPECT_EQ(o.png_at, (std::vector<std::string>{"1.5", "800ms"}));
  EXPECT_EQ(o.events.size(), 2u);
  EXPECT_NE(cli::device_options_error(o), "");  // --png-at without a pattern
  EXPECT_EQ(apply(o, "--png-pattern", "out/window-%s.png"), "");
  EXPECT_EQ(cli::device_options_error(o), "");
  EXPECT_EQ(png_path_at("out/window-%s.png", "1.5"), "out/window-1.5s.png");
  EXPECT_EQ(png_path_at("shot-%s.png", "800ms"), "shot-800ms.png");
  EXPECT_EQ(png_path_at("shot-%s.png", "5ms"), "shot-5ms.png");  // the shortest with a unit
  EXPECT_EQ(png_path_at("shot-%s.png", "2"), "shot-2s.png");

  Good bad[] = {{"--window-size", "0x5"},   {"--window-size", "big"},
                {"--audio-buffer-ms", "0"}, {"--audio-buffer-frames", "-3"},
                {"--events", "1:nokey"},    {"--png-at", "soon"}};
  for (const auto& b : bad) {
    DeviceOptions d;
    EXPECT_NE(apply(d, b.name, b.value), "") << b.name << " " << b.value;
  }
}

}  // namespace
}  // namespace vyros
