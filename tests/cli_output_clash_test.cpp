// Outputs never destroy inputs or each other: vyros-play, vyros-run and
// daxo refuse, before anything runs, an output that is one of their input
// files (by any name: a symbolic link, a hard link, standard input) or
// another output, in one line naming both, and leave every file as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "daxo.h"
#include "daxo_fixture.h"
#include "guest.h"

namespace vyros {
namespace {

namespace fs = std::filesystem;

class OutputClash : public testing::Test {
 protected:
  test::TempRoot root;
  std::string at(const std::string& rel) const { return (root.path() / rel).string(); }

  void SetUp() override {
    std::vector<uint8_t> pcm(4800 * 4);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 13);
    root.write_file("audio/t.daxo", daxo::make_file({2, 16, 48000}, pcm, daxo::Coding::Raw));
    root.write_file("events.txt", "0.05:q\n");
    fs::create_symlink("t.daxo", root.path() / "audio/link.daxo");
    fs::create_hard_link(root.path() / "audio/t.daxo", root.path() / "audio/hard.daxo");
    fs::copy_file(test::guest_image_path("view_backend_daxo"), root.path() / "player");
  }
  // Runs command line through the shell, so that standard input can be a file.
  test::CommandRun shell(const std::string& line) {
    return test::run_command("/bin/sh", {"-c", line});
  }
  // The files of the root, path and content, to see that nothing changed.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root.path()))
      if (e.is_regular_file() && !e.is_symlink())
        out[fs::relative(e.path(), root.path()).string()] =
            root.read_file(fs::relative(e.path(), root.path()).string());
    return out;
  }
};

struct Clash {
  std::string options;  // the command's options, paths relative to the root
  std::string line;     // what the one line says, paths relative to the root
};

TEST_F(OutputClash, VyrosPlayRefusesOutputsOverItsTracksAndEachOther) {
  Clash cases[] = {
      {"--wav audio/t.daxo", "--wav audio/t.daxo would overwrite the track audio/t.daxo"},
      {"--png audio/t.daxo", "--png audio/t.daxo would overwrite the track audio/t.daxo"},
      {"--wav audio/link.daxo", "--wav audio/link.daxo would overwrite the track audio/t.daxo"},
      {"--wav audio/hard.daxo", "--wav audio/hard.daxo would overwrite the track audio/t.daxo"},
      {"--trace x --wav x", "--trace x and --wav x are the same file"},
      {"--png y --wav y", "--wav y and --png y are the same file"},
      {"--png-pattern w-%s.png --png-at 1,1000ms --wav w-1s.png",
       "--wav w-1s.png and --png-at w-1s.png are the same file"},
      {"--events-file events.txt --trace events.txt",
       "--trace events.txt would overwrite the event script events.txt"},
      {"--wav out.wav < out.wav", "--wav out.wav would overwrite standard input"},
  };
  root.write_file("out.wav", "old");
  for (const Clash& c : cases) {
    SCOPED_TRACE(c.options);
    auto before = snapshot();
    auto r = shell("cd " + root.path().string() + " && " + VYROS_PLAY_PATH + " --headless " +
                   c.options + " audio/t.daxo");
    EXPECT_EQ(r.exit_status, 2) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "vyros-play: " + c.line + "\n");
    EXPECT_EQ(r.stdout_text, "");  // no track was started
    EXPECT_EQ(snapshot(), before);
  }
  // /dev/null discards: any number of outputs may go there.
  auto r = shell("cd " + root.path().string() + " && " + VYROS_PLAY_PATH +
                 " --headless --wav /dev/null --png /dev/null --trace /dev/null audio/t.daxo");
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
}

TEST_F(OutputClash, VyrosRunRefusesOutputsOverTheProgramAndItsFiles) {
  Clash cases[] = {
      {"--wav audio/t.daxo",
       "--wav audio/t.daxo would overwrite the guest's file " + at("audio/t.daxo")},
      {"--wav audio/link.daxo",
       "--wav audio/link.daxo would overwrite the guest's file " + at("audio/t.daxo")},
      {"--png player", "--png player would overwrite the program player"},
      {"--font events.txt --trace events.txt",
       "--trace events.txt would overwrite the font events.txt"},
      {"--events-file events.txt --wav events.txt",
       "--wav events.txt would overwrite the event script events.txt"},
      {"--trace t --png t", "--trace t and --png t are the same file"},
  };
  for (const Clash& c : cases) {
    SCOPED_TRACE(c.options);
    auto before = snapshot();
    auto r = shell("cd " + root.path().string() + " && " + test::vyros_run_path() + " --root . " +
                   c.options + " player /audio/link.daxo");
    EXPECT_EQ(r.exit_status, 2) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "vyros-run: " + c.line + "\n");
    EXPECT_EQ(snapshot(), before);
  }
}

// daxo's input may be standard input redirected from the very file named
// as the output.
TEST_F(OutputClash, DaxoRefusesAnOutputThatIsItsStandardInput) {
  std::string daxo = DAXO_TOOL_PATH;
  auto r = shell(daxo + " decode " + at("audio/t.daxo") + " " + at("t.wav"));
  ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
  fs::create_hard_link(at("t.wav"), at("t-hard.wav"));
  for (const std::string& line : {daxo + " encode - " + at("t.wav") + " < " + at("t.wav"),
                                  daxo + " encode - " + at("t.wav") + " < " + at("t-hard.wav")}) {
    SCOPED_TRACE(line);
    auto before = snapshot();
    r = shell(line);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.stderr_text.find("is the input file; it is left as it is"), std::string::npos)
        << r.stderr_text;
    EXPECT_EQ(snapshot(), before);
  }
  r = shell(daxo + " encode - " + at("again.daxo") + " < " + at("t.wav"));
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
}

}  // namespace
}  // namespace vyros
