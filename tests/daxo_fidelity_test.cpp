// What a file encoded by default sounds like in the player: the player's
// own format, played through its direct path exactly as stored, and close
// to an ideal resample of the input.
#include "daxo_fixture.h"
#include "fidelity_signals.h"
#include "player_fixture.h"

namespace {

using daxo_test::daxo_command;
using daxo_test::read_wav;

class DaxoFidelity : public daxo_test::FilesTest {};

TEST_F(DaxoFidelity, DefaultEncodingPlaysCloseToAnIdealResample) {
  for (const fidelity::Signal& s : fidelity::signals()) {
    SCOPED_TRACE(s.name);
    daxo_test::write_audio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, s.channels, s.rate,
                           daxo_test::at_full_scale(fidelity::sampled16(s, s.rate)));
    auto enc = daxo_command({"encode", at("in.wav"), at("t.daxo")});
    ASSERT_EQ(enc.exit_status, 0) << enc.stderr_text;
    EXPECT_NE(enc.stdout_text.find("48000 Hz, 16-bit, stereo, raw"), std::string::npos)
        << enc.stdout_text;
    EXPECT_NE(enc.stdout_text.find("resampled " + std::to_string(s.rate) + " → 48000 Hz"),
              std::string::npos)
        << enc.stdout_text;

    ASSERT_EQ(daxo_command({"decode", "--as-played", at("t.daxo"), at("played.wav")}).exit_status,
              0);
    ASSERT_EQ(daxo_command({"decode", at("t.daxo"), at("stored.wav")}).exit_status, 0);
    auto played = read_wav(at("played.wav"));
    // The direct path: what the device gets is what the file holds.
    EXPECT_TRUE(played.samples == read_wav(at("stored.wav")).samples);
    EXPECT_GE(fidelity::snr_db(s, played.samples), 80.0);
  }
}

// --keep-format keeps the input as it is: the player then repeats and
// skips samples, far from the ideal resample.
TEST_F(DaxoFidelity, KeptFormatPlaysWithThePlayersSampleRepetition) {
  const fidelity::Signal s = fidelity::signals()[0];
  std::vector<int16_t> input = fidelity::sampled16(s, s.rate);
  daxo_test::write_audio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, s.channels, s.rate,
                         daxo_test::at_full_scale(input));
  auto enc = daxo_command({"encode", "--keep-format", at("in.wav"), at("t.daxo")});
  ASSERT_EQ(enc.exit_status, 0) << enc.stderr_text;
  EXPECT_EQ(enc.stderr_text, "");
  auto loaded = daxo_test::check(at("t.daxo"));
  EXPECT_EQ(loaded.format, (daxo::Format{2, 16, 44100}));
  EXPECT_EQ(player_test::samples16(loaded.pcm), input);
  ASSERT_EQ(daxo_command({"decode", "--as-played", at("t.daxo"), at("played.wav")}).exit_status, 0);
  EXPECT_LT(fidelity::snr_db(s, read_wav(at("played.wav")).samples), 30.0);
}

}  // namespace
