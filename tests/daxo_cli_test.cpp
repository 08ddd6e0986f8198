// The daxo command line: help, version, value forms, and the status and
// one-line message of every kind of failure.
#include <algorithm>

#include "daxo_fixture.h"

namespace {

using daxo_test::daxo_command;

class DaxoCli : public daxo_test::FilesTest {
 protected:
  void SetUp() override {
    std::vector<int> samples(2 * 4410, 1000 * 65536);
    daxo_test::write_audio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, samples);
    root.write_file("t.daxo", daxo::make_file({2, 16, 44100}, std::vector<uint8_t>(4 * 441, 1),
                                              daxo::Coding::Raw));
  }
};

TEST_F(DaxoCli, HelpAndVersion) {
  struct Row {
    std::vector<std::string> args;
    std::vector<const char*> mentions;
  } rows[] = {
      {{"--help"}, {"encode", "decode", "info", "--version", "exit status", "2 usage error"}},
      {{"-h"}, {"encode", "decode", "info"}},
      {{"encode", "--help"},
       {"--coding", "=auto", "--raw", "--rle", "--bits", "--channels", "--rate", "--dither",
        "--force", "LFE dropped", "exit status"}},
      {{"decode", "-h"}, {"--as-played", "--volume", "=100", "bit-exact"}},
      {{"info", "--help"}, {"--json", "--summary", "32 KiB stream"}},
  };
  for (const Row& r : rows) {
    auto run = daxo_command(r.args);
    EXPECT_EQ(run.exit_status, 0) << r.args[0];
    EXPECT_EQ(run.stderr_text, "");
    for (const char* m : r.mentions) EXPECT_NE(run.stdout_text.find(m), std::string::npos) << m;
  }
  auto version = daxo_command({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_TRUE(version.stdout_text.starts_with("daxo ")) << version.stdout_text;
}

// Every help page ends with the exit statuses once, a subcommand without
// its own footer included.
TEST_F(DaxoCli, EveryHelpPageGivesTheExitStatusOnce) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                        {"encode", "--help"}, {"decode", "--help"},
                                        {"info", "--help"}}) {
    std::string text = daxo_command(args).stdout_text;
    size_t at = text.find("exit status:");
    ASSERT_NE(at, std::string::npos) << args[0];
    EXPECT_EQ(text.find("exit status:", at + 1), std::string::npos) << args[0] << ":\n" << text;
    EXPECT_TRUE(text.ends_with("2 usage error.\n")) << args[0];
  }
}

TEST_F(DaxoCli, ValueFormsAndShortOptions) {
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"--rate=22050", "--coding=raw"},
                                             {"--rate", "22050", "--coding", "raw"},
                                             {"-r", "22050", "-c", "raw"}}) {
    std::filesystem::remove(at("o.daxo"));
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {at("in.wav"), at("o.daxo")});
    auto run = daxo_command(args);
    EXPECT_EQ(run.exit_status, 0) << options[0] << ": " << run.stderr_text;
    auto loaded = daxo_test::check(at("o.daxo"));
    EXPECT_EQ(loaded.format.sample_rate, 22050u) << options[0];
    EXPECT_TRUE(loaded.raw);
  }
}

// Usage errors give status 2, anything that goes wrong with the files 1;
// either way one line on standard error that names what was wrong, and no
// output file.
TEST_F(DaxoCli, FailuresGiveOneLineAndTheirStatus) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string message;
  } rows[] = {
      {{}, 2, "daxo: A subcommand is required"},
      {{"play", at("t.daxo")}, 2, "play"},
      {{"encode", at("in.wav")}, 2, "OUTPUT is required"},
      {{"encode", "--bits", "12", at("in.wav"), at("o.daxo")}, 2, "--bits: 12 not in {8,16}"},
      {{"encode", "--coding=zip", at("in.wav"), at("o.daxo")},
       2,
       "--coding: zip not in {auto,raw,rle}"},
      {{"encode", "--rate=fast", at("in.wav"), at("o.daxo")},
       2,
       "--rate: needs a whole number from 1 to 4294967295, not 'fast'"},
      {{"encode", "--rate", "0", at("in.wav"), at("o.daxo")}, 2, "not '0'"},
      {{"encode", "--rate", "-5", at("in.wav"), at("o.daxo")}, 2, "not '-5'"},
      {{"encode", "--loud", at("in.wav"), at("o.daxo")}, 2, "--loud"},
      {{"decode", "--volume", "55", at("t.daxo"), at("o.wav")},
       2,
       "--volume: needs a whole number from 0 to 400 in steps of 10, not '55'"},
      {{"decode", "--volume=loud", at("t.daxo"), at("o.wav")}, 2, "not 'loud'"},
      {{"decode", "--volume=500", at("t.daxo"), at("o.wav")}, 2, "not '500'"},
      {{"info", "--json", "--summary", at("t.daxo")}, 2, "excludes"},
      {{"encode", at("missing.wav"), at("o.daxo")},
       1,
       at("missing.wav") + ": cannot read as audio"},
      {{"encode", at("t.daxo"), at("o.daxo")}, 1, at("t.daxo") + ": cannot read as audio"},
      {{"encode", at("in.wav"), "/dev/full"}, 1, "cannot write /dev/full"},
      {{"encode", at("in.wav"), at("t.daxo/o.daxo")}, 1, "cannot"},
      {{"decode", at("in.wav"), at("o.wav")},
       1,
       at("in.wav") + ": the player refuses it (bad magic: not a DAXO file)"},
      {{"decode", at("t.daxo"), "/dev/full"}, 1, "cannot write /dev/full"},
      {{"info", root.path().string()}, 1, root.path().string() + ": is a folder, not a file"},
      {{"info", at("missing.daxo")}, 1, at("missing.daxo") + ": no such file"},
      {{"info", "/dev/zero"}, 1, "/dev/zero: is not a regular file"},
  };
  for (const Row& r : rows) {
    std::string what = testing::PrintToString(r.args);
    auto run = daxo_command(r.args);
    EXPECT_EQ(run.exit_status, r.status) << what << ": " << run.stderr_text;
    EXPECT_NE(run.stderr_text.find(r.message), std::string::npos)
        << what << ": " << run.stderr_text;
    EXPECT_TRUE(run.stderr_text.starts_with("daxo: ")) << what << ": " << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1)
        << what << ": " << run.stderr_text;
    EXPECT_FALSE(root.exists("o.daxo") || root.exists("o.wav")) << what;
  }
}

// The output's folder is created, and nothing but the finished file
// appears in it (the temporary file it was written to is renamed).
TEST_F(DaxoCli, CreatesTheOutputFolderAndOnlyTheFile) {
  auto made = daxo_command({"encode", at("in.wav"), at("new/folder/o.daxo")});
  EXPECT_EQ(made.exit_status, 0) << made.stderr_text;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root.path() / "new/folder"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"o.daxo"});
}

}  // namespace
