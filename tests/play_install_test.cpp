// cmake --install into a temporary prefix: the commands, the player and
// their data land where the installed commands look for them, and they
// run from there.
#include <filesystem>

#include "as_played.h"
#include "daxo_fixture.h"

namespace {

namespace fs = std::filesystem;
using daxo_test::read_wav;

TEST(PlayInstall, InstalledCommandsRunFromTheirPrefix) {
  vyros::test::TempRoot root;
  fs::path prefix = root.path() / "prefix";
  auto install = vyros::test::run_command(
      VYROS_CMAKE_COMMAND, {"--install", VYROS_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(install.exit_status, 0) << install.stdout_text << install.stderr_text;
  for (const char* file :
       {"bin/vyros-play", "bin/vyros-run", "bin/daxo", "libexec/vyros/view_backend_daxo",
        "share/vyros/default.daxo", "share/vyros/DejaVuSans.ttf",
        "share/doc/vyros-view-backend-daxo/copyright",
        "share/doc/vyros-view-backend-daxo/store-fast-path.patch"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;

  // Without a file: the installed bundled track, the installed player.
  fs::path heard = root.path() / "heard.wav";
  auto play = vyros::test::run_command((prefix / "bin/vyros-play").string(),
                                       {"--headless", "--wav", heard.string()});
  ASSERT_EQ(play.exit_status, 0) << play.stderr_text;
  EXPECT_NE(play.stdout_text.find("Playing 1/1: default.daxo"), std::string::npos);
  auto track = daxo_test::check((prefix / "share/vyros/default.daxo").string());
  ASSERT_TRUE(track.ok);
  EXPECT_TRUE(read_wav(heard.string()).samples == daxo::as_played(track, 100));

  auto info = vyros::test::run_command(
      (prefix / "bin/daxo").string(),
      {"info", "--summary", (prefix / "share/vyros/default.daxo").string()});
  EXPECT_EQ(info.exit_status, 0) << info.stderr_text;
  auto run = vyros::test::run_command(
      (prefix / "bin/vyros-run").string(),
      {"--root", (prefix / "share").string(), "--png", (root.path() / "w.png").string(),
       (prefix / "libexec/vyros/view_backend_daxo").string(), "/vyros/default.daxo"});
  EXPECT_EQ(run.exit_status, 0) << run.stdout_text << run.stderr_text;
  EXPECT_TRUE(fs::exists(root.path() / "w.png"));
}

}  // namespace
