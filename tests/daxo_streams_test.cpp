// What daxo writes to standard output is the very file it writes under a
// name, headers included; a file already in the player's format comes out
// as it is, with or without dither; a rate far above the source's loses no
// frame.
#include <gtest/gtest.h>

#include <cstring>

#include "daxo_fixture.h"

namespace {

using daxo_test::daxo_command;

class DaxoStreams : public daxo_test::FilesTest {
 protected:
  void SetUp() override {
    std::vector<int> samples(2 * 4801);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int((i * 2654435761u) & 0xFFFF0000u);
    daxo_test::write_audio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, samples);
  }
  // The command's standard output, with standard error beside it.
  vyros::test::CommandRun to_stdout(const std::string& args, const std::string& out) {
    return vyros::test::run_command(
        "/bin/sh", {"-c", std::string(DAXO_TOOL_PATH) + " " + args + " > " + at(out)});
  }
};

TEST_F(DaxoStreams, StandardOutputGetsTheSameBytesAsAFile) {
  ASSERT_EQ(daxo_command({"encode", at("in.wav"), at("t.daxo")}).exit_status, 0);
  struct Case {
    std::vector<std::string> named;  // the command with OUT where the file goes
    std::string piped;               // the same to standard output
  } cases[] = {
      {{"encode", "--raw", at("in.wav"), "OUT"}, "encode --raw " + at("in.wav") + " -"},
      {{"encode", "--rle", at("in.wav"), "OUT"}, "encode --rle " + at("in.wav") + " -"},
      {{"decode", at("t.daxo"), "OUT"}, "decode " + at("t.daxo") + " -"},
      {{"decode", "--as-played", at("t.daxo"), "OUT"}, "decode --as-played " + at("t.daxo") + " -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piped);
    std::vector<std::string> args = c.named;
    bool decoding = args[0] == "decode";
    std::string named = decoding ? "named.wav" : "named.daxo";
    std::replace(args.begin(), args.end(), std::string("OUT"), at(named));
    auto r = daxo_command(args);
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    r = to_stdout(c.piped, "piped");
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    std::string a = root.read_file(named), b = root.read_file("piped");
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "the bytes differ";
    if (decoding) {  // a header whose sizes agree with the file
      uint32_t riff = 0;
      std::memcpy(&riff, b.data() + 4, 4);
      EXPECT_EQ(riff, b.size() - 8);
    }
  }
}

TEST_F(DaxoStreams, DitherLeavesAFileInThePlayersFormatAsItIs) {
  ASSERT_EQ(daxo_command({"encode", "--raw", at("in.wav"), at("plain.daxo")}).exit_status, 0);
  auto r = daxo_command({"encode", "--raw", "--dither", at("in.wav"), at("dithered.daxo")});
  ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
  EXPECT_TRUE(root.read_file("plain.daxo") == root.read_file("dithered.daxo"));
}

// 30 s at 8000 Hz played at 384000 Hz: 48 times as many frames, each of 4
// bytes, after the 32-byte header.
TEST_F(DaxoStreams, AHighRateKeepsEveryFrame) {
  daxo_test::write_audio(at("low.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000,
                         std::vector<int>(2 * 8000 * 30, 1 << 20));
  auto r = daxo_command({"encode", "--raw", "--rate", "384000", at("low.wav"), at("high.daxo")});
  ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
  EXPECT_EQ(std::filesystem::file_size(at("high.daxo")), 32u + 384000u * 30 * 4);
}

}  // namespace
