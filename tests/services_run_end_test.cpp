// Headless runs always end: once every scripted event is delivered and the
// audio device has been silent for 2 s, the window gets a close event and
// the player quits normally, also when it never played a frame.
#include <gtest/gtest.h>

#include <vyros/abi.h>

#include "guest.h"
#include "player_fixture.h"
#include "services/devices.h"

namespace vyros {
namespace {

using player_test::Bytes;
using player_test::HeaderFields;

// A raw track of `bytes` bytes of data under the header given.
std::string put_track(const test::TempRoot& root, const HeaderFields& header, uint32_t bytes) {
  return player_test::put(root, "t.daxo", player_test::daxo_file(header, Bytes(bytes, 0x40)));
}

struct Case {
  const char* what;
  HeaderFields header;
  uint32_t data_bytes;
  const char* script;
  std::optional<uint64_t> frames_played;  // nullopt: not fixed by the case
};

TEST(RunEnd, EveryRunClosesAfter2sOfSilence) {
  const Case cases[] = {
      // Less than one frame of data: the direct path offers 3 bytes, the
      // device takes no frame, and the track ends.
      {"less than one frame", {2, 16, 48000, 100}, 3, "", 0},
      // One block needs more than the 32 KiB buffer: the pump gives -1 on
      // every call and the device never gets a write.
      {"a rate no block fits", {2, 16, 400000, 100000}, 400000, "", 0},
      {"played out", {1, 8, 8000, 4000}, 4000, "", 24000},
      // A script without a quit: paused, resumed, then played out.
      {"script without a quit", {1, 8, 8000, 4000}, 4000, "0.1:space,0.3:space", 24000},
      // Paused for good: the silence counts from the pause.
      {"paused for good", {1, 8, 8000, 40000}, 40000, "0.25:space", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempRoot root;
    std::string path = put_track(root, c.header, c.data_bytes);
    DeviceOptions o;
    std::string error;
    o.events = *parse_event_script(c.script, &error);
    Devices d;
    test::ProgramRun run =
        test::run_program("view_backend_daxo", {path}, player_test::bounded(root),
                          [&](Kernel& k) { d = add_device_services(k, o); });
    ASSERT_EQ(run.outcome.stop, Stop::Exited) << run.outcome.message;
    EXPECT_EQ(run.outcome.exit_status, 0);
    EXPECT_EQ(run.stdout_text, "");
    EXPECT_TRUE(d.events->closed_when_idle());
    EXPECT_EQ(d.events->pending(), 0u);
    if (c.frames_played) {
      EXPECT_EQ(d.audio->frames_played(), *c.frames_played);
    }
    // The close is taken by the first poll once 2 s of silence have passed.
    auto close = std::find_if(run.trace.rbegin(), run.trace.rend(), [](const TraceRecord& r) {
      return r.nr == abi::call::gui_poll_event && r.result > 0;
    });
    ASSERT_NE(close, run.trace.rend());
    uint64_t due = d.audio->sounding_until_us() + EventQueue::kIdleCloseUs;
    EXPECT_GE(close->time_us, due);
    EXPECT_LE(close->time_us, due + 10000);
    uint64_t last_event = o.events.empty() ? 0 : o.events.back().time_us;
    EXPECT_GE(close->time_us, last_event + EventQueue::kIdleCloseUs);
  }
}

TEST(RunEnd, TurnedOffTheStalledRunGoesOnUntilItsLimit) {
  test::TempRoot root;
  std::string path = put_track(root, {2, 16, 400000, 1000}, 4000);
  DeviceOptions o;
  o.auto_close = false;
  KernelConfig config = root.config();
  config.instruction_limit = 20000000;
  test::ProgramRun run = test::run_program("view_backend_daxo", {path}, config,
                                           [&](Kernel& k) { add_device_services(k, o); });
  EXPECT_EQ(run.outcome.fault, FaultKind::InstructionLimit);
}

// The same through vyros-run: the status is the player's, and the report
// says how the run ended; an endless event file fails at once.
TEST(RunEnd, VyrosRunEndsAScriptWithoutAQuitAndRefusesAnEndlessEventFile) {
  test::TempRoot root;
  std::string path = put_track(root, {1, 8, 8000, 4000}, 4000);
  std::string player = test::guest_image_path("view_backend_daxo");
  auto ended = test::run_vyros_run({"--root", root.path().string(), "--events",
                                    "0.1:space,0.2:space", "--report", player, path});
  EXPECT_EQ(ended.exit_status, 0) << ended.stderr_text;
  EXPECT_NE(
      ended.stderr_text.find("events: delivered 3, not delivered 0, closed after 2 s of silence"),
      std::string::npos)
      << ended.stderr_text;

  auto endless = test::run_vyros_run(
      {"--root", root.path().string(), "--events-file", "/dev/zero", player, path});
  EXPECT_EQ(endless.exit_status, 2);
  EXPECT_NE(endless.stderr_text.find("/dev/zero is not a regular file"), std::string::npos)
      << endless.stderr_text;
}

}  // namespace
}  // namespace vyros
