// scripts/play.sh, the main job, on a build that is already there: what
// vyros-play plays, with files and options in any order, headless where
// there is no display (as in CI); its failures passed on.
#include <gtest/gtest.h>

#include <filesystem>

#include "daxo_fixture.h"

namespace {

namespace fs = std::filesystem;
using daxo_test::read_wav;

// Runs the script from the temporary folder of FilesTest, so relative names such as out.wav in the
// arguments mean the same files that at() gives.
class PlayScript : public daxo_test::FilesTest {
 protected:
  // play.sh run from the test's folder, without a display.
  vyros::test::CommandRun play(std::vector<std::string> args) {
    // Two steps up from this source file lead from tests/ to the repository. The path has to be
    // absolute, because env changes the folder before bash opens the script.
    fs::path repo = fs::path(__FILE__).parent_path().parent_path();
    // env reads its own options first (-C, -u), then the assignment, then the command. The test's
    // arguments therefore go last, where they reach play.sh.
    std::vector<std::string> env_args = {"-C",
                                         root.path().string(),
                                         "-u",
                                         "DISPLAY",
                                         "PLAY_BUILT=" + build().string(),
                                         "bash",
                                         (repo / "scripts/play.sh").string()};
    env_args.insert(env_args.end(), args.begin(), args.end());
    return vyros::test::run_command("/usr/bin/env", env_args);
  }
  // The build folder is taken to be two levels above the vyros-run binary. The same folder goes to
  // the script as PLAY_BUILT and supplies the bundled track for comparison.
  static fs::path build() {
    return fs::path(vyros::test::vyros_run_path()).parent_path().parent_path();
  }
};

TEST_F(PlayScript, PlaysTheBundledTrackOrTheFilesGiven) {
  // Four bytes per 16-bit stereo frame, so 4800 frames or 0.1 s at 48000 Hz. The FLAC file has the
  // same length, hence 4800 + 4800 = 9600 frames in the last row.
  std::vector<uint8_t> pcm(4 * 4800, 0x10);
  root.write_file("TRACK.DAXO", daxo::make_file({2, 16, 48000}, pcm, daxo::Coding::Raw));
  daxo_test::write_audio(at("t.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000,
                         std::vector<int>(2 * 4800, 1 << 20));
  auto bundled = daxo_test::check((build() / "tracks/default.daxo").string());
  ASSERT_TRUE(bundled.ok);
  struct Row {
    std::vector<std::string> args;
    std::string line;  // on standard output
    size_t frames;     // in out.wav
  } rows[] = {
      {{"--wav", "out.wav"},
       "Playing 1/1: default.daxo (DAXO, 48000 Hz, 16-bit, stereo, raw, 00:08)",
       bundled.out_frames},
      {{"--report", "t.flac", "--wav", "out.wav"},
       "Playing 1/1: t.flac (FLAC, 48000 Hz, 16-bit, stereo, 00:00)",
       4800},
      {{"TRACK.DAXO", "-w", "out.wav", "t.flac"}, "Playing 2/2: t.flac (", 9600},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.args));
    // Without this, a row that wrote no output could pass on the WAV file of the row before.
    fs::remove(at("out.wav"));
    auto run = play(r.args);
    ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_NE(run.stdout_text.find(r.line), std::string::npos) << run.stdout_text;
    EXPECT_NE(run.stderr_text.find("running headless"), std::string::npos) << run.stderr_text;
    // Samples are counted per channel and the output is stereo: 4800 frames make 9600 samples.
    EXPECT_EQ(read_wav(at("out.wav")).samples.size(), 2 * r.frames);
  }
}

TEST_F(PlayScript, PassesFailuresOn) {
  // Forty zero bytes are longer than the 32-byte header but lack the magic, so the file is refused
  // as not audio despite its name.
  root.write_file("BAD.DAXO", std::vector<uint8_t>(40, 0));
  struct Row {
    std::vector<std::string> args;
    const char* message;  // on standard error
    const char* player;   // the player's line on standard output, if it ran
  } rows[] = {
      {{"missing.flac"}, "vyros-play: missing.flac: no such file", ""},
      {{"BAD.DAXO"}, "vyros-play: BAD.DAXO: not an audio file", ""},
      {{"--no-audio"},
       "vyros-play: default.daxo: the player failed (status 1)",
       "view_backend_daxo: no audio hardware detected"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    auto run = play(r.args);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.stderr_text.find(r.message), std::string::npos) << run.stderr_text;
    EXPECT_NE(run.stdout_text.find(r.player), std::string::npos) << run.stdout_text;
  }
}

}  // namespace
