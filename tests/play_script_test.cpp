// scripts/play.sh, the main job, on a build that is already there: what it
// prints after a good and after a failed run.
#include <gtest/gtest.h>

#include <filesystem>

#include "daxo_fixture.h"

namespace {

namespace fs = std::filesystem;

class PlayScript : public testing::Test {
 protected:
  vyros::test::TempRoot root;
  fs::path out = root.path() / "out";

  vyros::test::CommandRun play(std::vector<std::string> args) {
    fs::path repo = fs::path(__FILE__).parent_path().parent_path();
    fs::path build = fs::path(vyros::test::vyros_run_path()).parent_path().parent_path();
    std::vector<std::string> env_args = {"PLAY_BUILT=" + build.string(), "PLAY_OUT=" + out.string(),
                                         "bash", (repo / "scripts/play.sh").string()};
    env_args.insert(env_args.end(), args.begin(), args.end());
    return vyros::test::run_command("/usr/bin/env", env_args);
  }
};

TEST_F(PlayScript, PrintsTheResultOnlyAfterARunThatSucceeded) {
  auto good = play({});
  ASSERT_EQ(good.exit_status, 0) << good.stderr_text;
  EXPECT_NE(good.stdout_text.find("track: 44100 Hz, 16-bit, stereo, raw, 8.000 s\n"),
            std::string::npos)
      << good.stdout_text;
  EXPECT_NE(good.stdout_text.find("played:  " + (out / "track.wav").string()), std::string::npos);
  ASSERT_TRUE(fs::exists(out / "window.png"));

  struct Row {
    const char* what;
    std::vector<std::string> args;
    const char* message;  // the player's line on standard output
  } rows[] = {
      {"no audio device", {"--no-audio"}, "view_backend_daxo: no audio hardware detected"},
      {"a track the player refuses", {"BAD.DAXO"}, "view_backend_daxo: failed to load audio"},
  };
  root.write_file("BAD.DAXO", std::vector<uint8_t>(40, 0));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> args = r.args;
    if (args[0] == "BAD.DAXO") args[0] = (root.path() / "BAD.DAXO").string();
    auto failed = play(args);
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_NE(failed.stdout_text.find(r.message), std::string::npos) << failed.stdout_text;
    EXPECT_EQ(failed.stdout_text.find("played:"), std::string::npos) << failed.stdout_text;
    EXPECT_NE(failed.stderr_text.find("play.sh: the run failed (status 1)"), std::string::npos);
    // The good run's 8 s of audio are not left behind as this run's.
    EXPECT_FALSE(fs::exists(out / "track.wav") && fs::file_size(out / "track.wav") > 1000);
  }
}

// Any format daxo reads is converted; a .DAXO in capitals is played as it is.
TEST_F(PlayScript, TakesAnyAudioFormatAndDaxoInAnyCase) {
  std::vector<uint8_t> pcm(4 * 4800, 0x10);
  root.write_file("TRACK.DAXO", daxo::make_file({2, 16, 48000}, pcm, daxo::Coding::Raw));
  auto daxo_run = play({(root.path() / "TRACK.DAXO").string()});
  EXPECT_EQ(daxo_run.exit_status, 0) << daxo_run.stderr_text;
  EXPECT_NE(daxo_run.stdout_text.find("track: 48000 Hz, 16-bit, stereo, raw, 0.100 s"),
            std::string::npos)
      << daxo_run.stdout_text;

  daxo_test::write_audio((root.path() / "t.flac").string(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2,
                         44100, std::vector<int>(2 * 4410, 1 << 20));
  auto flac = play({(root.path() / "t.flac").string()});
  EXPECT_EQ(flac.exit_status, 0) << flac.stderr_text;
  EXPECT_NE(flac.stdout_text.find("track: 44100 Hz, 16-bit, stereo, run-length coded, 0.100 s"),
            std::string::npos)
      << flac.stdout_text;

  auto missing = play({(root.path() / "missing.flac").string()});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.stderr_text.find("play.sh: no such file"), std::string::npos);
}

}  // namespace
