// vyros-run as a command with the device options: the files and the report
// a run leaves, and the device failures it can stage.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <regex>

#include "cli/device_options.h"
#include "cli/exit_status.h"
#include "cli/fault_options.h"
#include "cli/live_options.h"
#include "daxo.h"
#include "guest.h"
#include "services/devices.h"
#include "services/raster.h"

namespace vyros {
namespace {

class VyrosRunDevices : public testing::Test {
 protected:
  test::TempRoot root;
  std::string root_dir = root.path().string();
  std::string player = test::guest_image_path("view_backend_daxo");

  void SetUp() override {
    // 0.25 s of 22050 Hz 8-bit mono: 12002 frames at 48000 Hz.
    std::vector<uint8_t> pcm(5513);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7);
    root.write_file("audio/t.daxo", daxo::make_file({1, 8, 22050}, pcm, daxo::Coding::Raw));
  }
  test::CommandRun run(std::vector<std::string> options) {
    std::vector<std::string> args = {"--root", root_dir, "--time-limit", "60"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(player);
    args.push_back("/audio/t.daxo");
    return test::run_vyros_run(args);
  }
};

TEST_F(VyrosRunDevices, WritesTheWavThePngsAndTheReport) {
  auto r =
      run({"--wav", root_dir + "/out.wav", "--png", root_dir + "/w.png", "--png-at", "0.1,200ms",
           "--png-pattern", root_dir + "/w-%s.png", "--window-size", "400x300", "--report"});
  ASSERT_EQ(r.exit_status, 0) << r.stderr_text;

  SF_INFO info{};
  SNDFILE* f = sf_open((root_dir + "/out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, 12002);  // 5513 frames at 22050 Hz, rounded up
  std::vector<int16_t> first(8);
  sf_readf_short(f, first.data(), 4);
  sf_close(f);
  // Source bytes 0, 7, ...: output frames 0 to 2 take the first, frame 3 the
  // second (3 x 22050 / 48000 = 1.38), on both channels.
  EXPECT_EQ(first,
            (std::vector<int16_t>{-32768, -32768, -32768, -32768, -32768, -32768, -30976, -30976}));

  for (const char* png : {"/w.png", "/w-0.1s.png", "/w-200ms.png"}) {
    std::string error;
    auto image = read_png(root_dir + png, &error);
    ASSERT_TRUE(image) << png << ": " << error;
    EXPECT_EQ(image->width, 400);
    EXPECT_EQ(image->height, 300);
  }
  // The bar has grown between 0.1 s and the end of the run.
  EXPECT_NE(root.read_file("w-0.1s.png"), root.read_file("w-200ms.png"));
  EXPECT_NE(root.read_file("w-0.1s.png"), root.read_file("w.png"));

  EXPECT_NE(r.stderr_text.find("frames accepted 12002, frames played 12002, underruns 0"),
            std::string::npos)
      << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("window: frames presented"), std::string::npos);
}

TEST_F(VyrosRunDevices, StagesDeviceFailuresAndRejectsBadValues) {
  struct Case {
    std::vector<std::string> options;
    int status;
    const char* text;  // expected in stdout (player) or stderr (vyros-run)
  } cases[] = {
      {{"--no-audio"}, 1, "view_backend_daxo: no audio hardware detected"},
      {{"--audio-init-fails"}, 1, "view_backend_daxo: failed to initialize audio hardware"},
      {{"--events", "0.1:space,0.2:zz"}, 2, "unknown key"},
      {{"--window-size", "12"}, 2, "expected WxH"},
      {{"--audio-buffer-ms", "0"}, 2, "bad value 0"},
  };
  for (const auto& c : cases) {
    auto r = run(c.options);
    EXPECT_EQ(r.exit_status, c.status) << c.options[0];
    EXPECT_NE((r.stdout_text + r.stderr_text).find(c.text), std::string::npos)
        << c.options[0] << ": " << r.stdout_text << r.stderr_text;
  }
}

TEST_F(VyrosRunDevices, ScriptedQuitEndsTheRunEarly) {
  auto r = run({"--events", "0.05:q", "--wav", root_dir + "/out.wav", "--report"});
  ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
  SF_INFO info{};
  SNDFILE* f = sf_open((root_dir + "/out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_GT(info.frames, 0);
  EXPECT_LT(info.frames, 12002);
}

// A file that was asked for but cannot be written fails the run, before
// the player starts.
TEST_F(VyrosRunDevices, UnwritableOutputsFailTheRun) {
  const std::string missing = root_dir + "/no/such/folder/";
  for (const char* option : {"--wav", "--png", "--trace"}) {
    for (const std::string& destination : {missing + "out", std::string("/dev/full")}) {
      auto r = run({option, destination});
      EXPECT_EQ(r.exit_status, kExitOutputFailed)
          << option << " " << destination << ": " << r.stderr_text;
      EXPECT_NE(r.stderr_text.find("vyros-run: cannot "), std::string::npos)
          << option << " " << destination << ": " << r.stderr_text;
    }
  }
}

// A frame asked for after the run ended is reported, and no file stands in
// for it; the frames that did exist are still written.
TEST_F(VyrosRunDevices, PngAtPastTheEndIsReported) {
  auto r = run({"--png-at", "0.1,30", "--png-pattern", root_dir + "/w-%s.png"});
  EXPECT_EQ(r.exit_status, kExitOutputFailed) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("--png-at 30 is past the end of the run"), std::string::npos)
      << r.stderr_text;
  EXPECT_TRUE(root.exists("w-0.1s.png"));
  EXPECT_FALSE(root.exists("w-30s.png"));
}

// The run's very last moment is not past its end: a picture asked for
// then is written.
TEST_F(VyrosRunDevices, PngAtTheLastMomentIsWritten) {
  auto r = run({"--png-at", "30", "--png-pattern", root_dir + "/w-%s.png"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.stderr_text, m, std::regex(R"(end of the run \((\d+) ms\))")))
      << r.stderr_text;
  std::string last = m[1].str() + "ms";
  r = run({"--png-at", last, "--png-pattern", root_dir + "/w-%s.png"});
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  EXPECT_TRUE(root.exists("w-" + last + ".png"));
}

// The command line itself: help, version, both value forms, short forms,
// and one-line errors naming what was wrong, with status 2.
TEST_F(VyrosRunDevices, CommandLine) {
  auto help = test::run_vyros_run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  DeviceOptions d;
  LiveOptions live;
  for (const auto& table :
       {cli::live_options(live), cli::device_options(d), cli::fault_options(d.faults)})
    for (const cli::Option& o : table)
      EXPECT_NE(help.stdout_text.find(o.name), std::string::npos) << o.name;
  for (const char* text : {"-r,--root DIR", "-t,--time-limit SECONDS", "default 1800", "--version",
                           "exit status", "134", "126", "74"})
    EXPECT_NE(help.stdout_text.find(text), std::string::npos) << text;

  auto version = test::run_vyros_run({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_TRUE(version.stdout_text.starts_with("vyros-run ")) << version.stdout_text;

  struct Case {
    std::vector<std::string> args;  // before the player and its track
    int status;
    std::string error;  // in the one line on standard error; empty: none expected
  } cases[] = {
      {{"--root=" + root_dir, "--window-size=400x300", "-t", "60"}, 0, ""},
      {{"-r", root_dir, "--time-limit=inf"}, 0, ""},
      {{"-r", root_dir, "--time-limit", "1e308"}, 0, ""},
      {{"-r", root_dir, "--time-limit", "1e999"}, 0, ""},
      {{"-r", root_dir, "-e", "0.05:q", "-t", "0"}, 0, ""},
      {{"-r", root_dir, "--time-limit", "-1"},
       2,
       "--time-limit needs a number of seconds (0: none), not '-1'"},
      {{"-r", root_dir, "--time-limit", "nan"},
       2,
       "--time-limit needs a number of seconds (0: none), not 'nan'"},
      {{"-r", root_dir, "--instruction-limit=12x"},
       2,
       "--instruction-limit needs a whole number, not '12x'"},
      {{"-r", root_dir, "--window-size", "12"}, 2, "--window-size: expected WxH, got 12"},
      {{"-r", root_dir, "--png-at", "1"}, 2, "--png-at needs --png-pattern"},
      {{"-r", root_dir, "--png-at", "1", "--png-pattern", "shot.png"},
       2,
       "--png-at needs --png-pattern"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(player);
    args.push_back("/audio/t.daxo");
    std::string what = testing::PrintToString(c.args);
    auto r = test::run_vyros_run(args);
    EXPECT_EQ(r.exit_status, c.status) << what << ": " << r.stderr_text;
    if (c.error.empty()) continue;
    EXPECT_NE(r.stderr_text.find("vyros-run: " + c.error), std::string::npos)
        << what << ": " << r.stderr_text;
    EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
  }
}

}  // namespace
}  // namespace vyros
