// The host DAXO library and the daxo command.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "daxo_fixture.h"
#include "encoding.h"
#include "player_fixture.h"

namespace {

using namespace player_test;

// Frames in runs of the given lengths, each run a new random frame.
Bytes runs(const std::vector<size_t>& lengths, unsigned f, uint32_t seed) {
  // The seed is fixed and mt19937 gives the same sequence on every platform, so the data is the
  // same on each run. Neighbouring runs are drawn independently and nothing forces them to differ.
  std::mt19937 rng(seed);
  Bytes out;
  for (size_t len : lengths) {
    // One frame is drawn per run and then appended len times, so the result is f times the sum of
    // the lengths: {1, 2, 3} with 4-byte frames gives 24 bytes.
    Bytes frame(f);
    for (auto& x : frame) x = uint8_t(rng());
    for (size_t i = 0; i < len; ++i) out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// One input for the codec tests. pcm must hold a whole number of frames of frame_size bytes,
// because the codec counts and compares whole frames and not bytes.
struct Signal {
  const char* what;
  unsigned frame_size;
  Bytes pcm;
};

// One control byte covers at most 128 frames, so the lengths 127, 128, 129, 256 and 257 fall just
// below, on and just past one and two full packets. A run of 129, for example, leaves a single
// frame over for the next packet.
std::vector<Signal> signals() {
  return {
      {"random, 1-byte frames", 1, random_bytes(5000, 1)},
      {"random, 2-byte frames", 2, random_bytes(5000, 2)},
      {"random, 4-byte frames", 4, random_bytes(5000, 3)},
      {"constant", 4, Bytes(4 * 1000, 0x5A)},
      {"run lengths around the limits", 1,
       runs({1, 2, 3, 127, 128, 129, 256, 257, 1, 1, 2, 300, 1}, 1, 4)},
      {"run lengths, 4-byte frames", 4, runs({1, 2, 3, 128, 129, 1, 2, 1, 500}, 4, 5)},
      {"single frame", 2, Bytes{0x12, 0x34}},
      {"pairs", 1, runs(std::vector<size_t>(100, 2), 1, 6)},
  };
}

// The decoder is told the decoded size in bytes as well as the frame size, since the coded bytes
// carry neither. It gives back an empty optional on bad input, so the ASSERT has to come before
// the dereference.
TEST(DaxoCodec, RoundTrip) {
  for (const Signal& s : signals()) {
    SCOPED_TRACE(s.what);
    Bytes coded = daxo::rle_encode(s.pcm, s.frame_size);
    auto decoded = daxo::rle_decode(coded.data(), coded.size(), s.pcm.size(), s.frame_size);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, s.pcm);
  }
}

// Pins the exact sizes and control bytes of the encoder's output, which a round trip alone would
// not notice: an encoder that wrote only literals would still decode correctly.
TEST(DaxoCodec, ChoosesRepeatsAndLiterals) {
  // A constant signal: repeats of 128 frames, 1 + 4 bytes each.
  Bytes constant(4 * 10000, 0x11);
  // 10000 frames are 78 full repeats of 128 and one of 16, so 79 packets of 5 bytes, 395 bytes for
  // 40000 of input.
  EXPECT_EQ(daxo::rle_encode(constant, 4).size(), (10000 + 127) / 128 * 5);
  // Noise: literal runs of 128 frames, one control byte each.
  Bytes noise = random_bytes(4 * 10000, 9);
  Bytes coded = daxo::rle_encode(noise, 4);
  // The worst case costs one byte per 128 frames: 40000 bytes of noise become 40079. This holds
  // because no two neighbouring 4-byte frames of this noise are worth a repeat.
  EXPECT_EQ(coded.size(), noise.size() + (10000 + 127) / 128);
  // A control byte of 0 to 127 announces one more literal frame than its value, so 0x7F stands for
  // a full run of 128.
  EXPECT_EQ(coded[0], 0x7F);
  // A literal, a repeat, a literal.
  Bytes mixed = runs({1, 1, 1, 5, 1}, 2, 10);
  Bytes m = daxo::rle_encode(mixed, 2);
  // Three lone 2-byte frames share one literal packet of 7 bytes, the five copies take 3 bytes and
  // the last frame 3 more, 13 in all. The control bytes therefore sit at offsets 0, 7 and 10.
  ASSERT_EQ(m.size(), 1 + 6 + 1 + 2 + 1 + 2u);
  EXPECT_EQ(m[0], 0x02);         // three frames as they stand
  // A negative control byte -n means n + 1 copies of the one frame that follows.
  EXPECT_EQ(m[7], uint8_t(-4));  // five copies
  EXPECT_EQ(m[10], 0x00);        // one frame
}

// The decoder must produce exactly the requested size and use whole packets; falling short,
// running over and ending inside a packet are each refused.
TEST(DaxoCodec, DecoderRejectsWhatThePlayerRejects) {
  // 0x01 takes two literals, 0x80 is a control byte that yields nothing, and 0xFE (-2) repeats
  // 0x7F three times, which makes five frames from six bytes.
  const uint8_t example[] = {0x01, 0x10, 0x20, 0x80, 0xFE, 0x7F};
  EXPECT_EQ(daxo::rle_decode(example, 6, 5, 1), (Bytes{0x10, 0x20, 0x7F, 0x7F, 0x7F}));
  // The input ends after five frames while six are wanted.
  EXPECT_FALSE(daxo::rle_decode(example, 6, 6, 1));
  // Two literals and three copies would overrun the four frames asked for; the run is refused and
  // not shortened.
  EXPECT_FALSE(daxo::rle_decode(example, 6, 4, 1));
  // With the last byte cut off, the repeat's control byte has no frame after it.
  EXPECT_FALSE(daxo::rle_decode(example, 5, 5, 1));
}

// Runs the host encoder's output through the player's own decoder, so an error shared by the
// host's encoder and decoder cannot hide as it could in the round trip. One guest serves all the
// loads, one after another.
TEST(DaxoCodec, PlayerDecodesWhatTheEncoderMakes) {
  TempRoot root;
  vyros::test::Guest g("view_backend_daxo", root.config());
  App app(g);
  const daxo::Format formats[] = {{1, 8, 8000}, {2, 8, 22050}, {1, 16, 44100}, {2, 16, 48000}};
  for (const daxo::Format& f : formats) {
    for (const Signal& s : signals()) {
      // A signal only makes sense in a format with the same frame size. The formats have frames of
      // 1, 2, 2 and 4 bytes, so every signal is used and the 2-byte ones are loaded twice, as
      // 8-bit stereo and as 16-bit mono.
      if (s.frame_size != f.frame_size()) continue;
      SCOPED_TRACE(testing::Message() << s.what << ", " << f.sample_rate << " Hz");
      ASSERT_TRUE(
          app.load(put(root, "t.daxo", daxo::make_file(f, s.pcm, daxo::Coding::RunLength))));
      EXPECT_EQ(app.pcm(), s.pcm);
      EXPECT_EQ(app.get(L::sample_rate), f.sample_rate);
    }
  }
}

// Checks the header's layout and the derived lengths together. 441 frames at 44100 Hz last 10 ms,
// which is 441 * 48000 / 44100 = 480 output frames.
TEST(DaxoFile, MakeAndCheck) {
  daxo::Format f{2, 16, 44100};
  Bytes pcm = random_bytes(4 * 441, 30);
  // An offset of 0 is stored as 0, yet the data still follows the 32-byte header; 48 leaves a gap
  // of 16 bytes between them. The file size is therefore counted from max(offset, 32).
  for (uint32_t offset : {32u, 0u, 48u}) {
    for (auto coding : {daxo::Coding::Raw, daxo::Coding::RunLength}) {
      Bytes file = daxo::make_file(f, pcm, coding, offset);
      daxo::Header h = daxo::parse_header(file.data());
      EXPECT_EQ(h.magic, 0x4441584Fu);
      // The magic is stored low byte first, like the header's other multi-byte fields, so the
      // bytes in the file run opposite to the way the number is written.
      EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x4F, 0x58, 0x41, 0x44}));
      EXPECT_EQ(h.frame_count, 441u);
      EXPECT_EQ(h.data_offset, offset);
      EXPECT_EQ(file.size(), std::max(offset, 32u) + h.payload_size);
      auto r = daxo::check_file(file);
      ASSERT_TRUE(r.ok) << r.reason;
      EXPECT_EQ(r.raw, coding == daxo::Coding::Raw);
      EXPECT_EQ(r.pcm, pcm);
      EXPECT_EQ(r.out_frames, 480u);
      EXPECT_EQ(r.duration_ms, 10u);
    }
  }
}

using daxo_test::at_full_scale;
using daxo_test::daxo_command;
using daxo_test::read_wav;
using daxo_test::write_audio;

// The conversion keeps the low 16 bits of each draw, so the samples cover the whole range,
// including -32768 and 32767.
std::vector<int16_t> random_samples(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> out(n);
  for (auto& s : out) s = int16_t(rng());
  return out;
}

// Counts newline characters, so a last line without one would not be counted. The warning test
// relies on each warning ending its line.
size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

using DaxoCommand = daxo_test::FilesTest;

// With --keep-format, encoding and decoding give back exactly the samples
// of the input, for both codings, both depths and a FLAC input.
TEST_F(DaxoCommand, EncodeDecodeRoundTripIsBitExact) {
  std::vector<int16_t> stereo = random_samples(2 * 3000, 1);
  std::vector<int16_t> mono8;
  // 37 shares no factor with 256, so the first 256 samples already pass through every 8-bit level:
  // -32768, then -23296, and so on. Each is a multiple of 256 and survives storage in 8 bits
  // unchanged.
  for (int i = 0; i < 3000; ++i) mono8.push_back(int16_t(((i * 37) % 256 - 128) * 256));
  struct Row {
    const char* what;
    int format, channels, rate;
    // A reference to one of the two vectors above, which outlive the rows; the comparison at the
    // end needs the very samples that were written.
    const std::vector<int16_t>& samples;
    std::string coding;
    daxo::Format expect;
    bool raw;
  } rows[] = {
      {"16-bit stereo WAV, raw",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       2,
       44100,
       stereo,
       "raw",
       {2, 16, 44100},
       true},
      {"16-bit stereo WAV, coded",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       2,
       44100,
       stereo,
       "rle",
       {2, 16, 44100},
       false},
      {"8-bit mono WAV, raw",
       SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
       1,
       8000,
       mono8,
       "raw",
       {1, 8, 8000},
       true},
      {"8-bit mono WAV, coded",
       SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
       1,
       8000,
       mono8,
       "rle",
       {1, 8, 8000},
       false},
      {"16-bit FLAC, auto",
       SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
       2,
       48000,
       stereo,
       "auto",
       {2, 16, 48000},
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The same name, without an extension, serves the WAV and the FLAC rows, so the encoder has to
    // recognise the input by its content. Each row overwrites the files of the one before.
    write_audio(at("in"), r.format, r.channels, r.rate, at_full_scale(r.samples));
    auto enc =
        daxo_command({"encode", "--keep-format", "--coding=" + r.coding, at("in"), at("t.daxo")});
    ASSERT_EQ(enc.exit_status, 0) << enc.stderr_text;
    EXPECT_EQ(enc.stderr_text, "");  // nothing lossy happened
    auto loaded = daxo_test::check(at("t.daxo"));
    ASSERT_TRUE(loaded.ok) << loaded.reason;
    EXPECT_EQ(loaded.format, r.expect);
    EXPECT_EQ(loaded.raw, r.raw);

    // The test does not create the folder "out" itself; decode is expected to be able to write
    // there.
    auto dec = daxo_command({"decode", at("t.daxo"), at("out/t.wav")});
    ASSERT_EQ(dec.exit_status, 0) << dec.stderr_text;
    auto wav = read_wav(at("out/t.wav"));
    EXPECT_EQ(wav.rate, r.rate);
    EXPECT_EQ(wav.channels, r.channels);
    EXPECT_EQ(wav.subtype, r.expect.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    // libsndfile reads 8-bit samples back as 16-bit values scaled by 256, which is why the 8-bit
    // rows can be compared with mono8 directly.
    EXPECT_EQ(wav.samples, r.samples);
  }
}

// Auto coding: run-length coded only when that is smaller and the player
// can hold it; the coded files chosen really load in the player. (44100 Hz
// kept, so that the lengths sit at the heap's limits.)
TEST_F(DaxoCommand, AutoCodingPicksWhatThePlayerLoads) {
  // The guest works on the same temporary folder the command writes to, so the host's at("t.daxo")
  // is "/t.daxo" to the player.
  vyros::test::Guest g("view_backend_daxo", root.config());
  App app(g);
  // The heap of 1048576 bytes must hold payload and decoded samples at once. Five seconds of
  // silence need 8615 + 882000 bytes and fit; three seconds of noise need 530234 + 529200 and do
  // not. Six seconds of silence would code to only 10340 bytes, but decode to 1058400, so there
  // the heap alone decides for raw.
  struct Row {
    const char* what;
    std::vector<int16_t> samples;  // 44100 Hz stereo
    bool coded;
  } rows[] = {
      {"3 s of noise: coded would not fit the heap", random_samples(2 * 132300, 2), false},
      {"0.1 s of noise: coded would be larger", random_samples(2 * 4410, 3), false},
      {"2 s of silence", std::vector<int16_t>(2 * 88200, 0), true},
      {"5 s of silence: decoded data just fits beside the payload",
       std::vector<int16_t>(2 * 220500, 0), true},
      {"6 s of silence: decoded data alone exceeds the heap", std::vector<int16_t>(2 * 264600, 0),
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    write_audio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, at_full_scale(r.samples));
    auto enc = daxo_command({"encode", "--keep-format", at("in.wav"), at("t.daxo")});
    ASSERT_EQ(enc.exit_status, 0) << enc.stderr_text;
    auto loaded = daxo_test::check(at("t.daxo"));
    ASSERT_TRUE(loaded.ok) << loaded.reason;
    // The choice is read back from the file through the host check, not from the command's
    // summary. The samples must be the same whichever coding was picked.
    EXPECT_EQ(loaded.raw, !r.coded);
    EXPECT_EQ(samples16(loaded.pcm), r.samples);
    if (r.coded) {
      EXPECT_TRUE(app.load("/t.daxo"));
    }
  }
}

// A forced coding the player would refuse is an error with the reason and
// leaves no file, unless --force.
TEST_F(DaxoCommand, ForcedCodingThePlayerRefusesFails) {
  // Three seconds of noise, 529200 bytes decoded and slightly more coded, exceed the player's heap
  // together.
  write_audio(at("noise.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
              at_full_scale(random_samples(2 * 132300, 4)));
  // 4800 frames at 48000 Hz become 40000 at 400000 Hz, far more than the 8192 stereo frames that a
  // 32768-byte stream buffer holds, so the very first block can ask for too much.
  write_audio(at("short.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
              at_full_scale(random_samples(2 * 4800, 5)));
  struct Row {
    std::vector<std::string> options;
    std::string input;
    // Matched as a part of the error output; the heap message stops at the opening bracket, so the
    // figures inside it are not pinned.
    const char* reason;
  } rows[] = {
      {{"--rle"},
       "noise.wav",
       "would not play this run-length coded file: decoded data too large for the heap ("},
      {{"--raw", "--rate", "400000"},
       "short.wav",
       "would not play this raw file: cannot stream: the block at 0 ms"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reason);
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.push_back(at(r.input));
    args.push_back(at("t.daxo"));
    auto refused = daxo_command(args);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.stderr_text.find(r.reason), std::string::npos) << refused.stderr_text;
    // This has to be looked at before the --force run below, which does leave a file.
    EXPECT_FALSE(root.exists("t.daxo"));

    // Inserted straight after "encode", so that the options stay ahead of the two paths.
    args.insert(args.begin() + 1, "--force");
    auto forced = daxo_command(args);
    EXPECT_EQ(forced.exit_status, 0) << forced.stderr_text;
    EXPECT_NE(forced.stderr_text.find("written anyway (--force)"), std::string::npos);
    // --force changes only whether the file is written: info still fails on it, whether the player
    // would refuse to load it or would stall while streaming.
    EXPECT_EQ(daxo_command({"info", at("t.daxo")}).exit_status, 1);
    // Without this the next row would find the forced file and its check that a refused encode
    // leaves none would fail.
    std::filesystem::remove(at("t.daxo"));
  }
}

// Mixing, resampling and rounding of the input's own format kept: the
// values that come out, and exactly one warning line per lossy step.
TEST_F(DaxoCommand, LossyStepsRoundMixAndWarnOnceEach) {
  const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16, wav24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  const int k = 65536;  // one 16-bit step at 32-bit full scale
  struct Row {
    const char* what;
    int format, channels;
    std::vector<int> frame;  // one input frame, repeated
    std::vector<std::string> options;
    std::vector<int16_t> expect;  // the first output frame (8-bit: as read back to 16 bits)
    std::vector<const char*> warnings;
  } rows[] = {
      {"16-bit stereo stays as it is", wav16, 2, {1234 * k, -4321 * k}, {}, {1234, -4321}, {}},
      {"5.1: front 1, centre and surround 0.71, LFE dropped, normalised",
       wav16,
       6,
       {8192 * k, 0, 4096 * k, 32000 * k, 0, 8192 * k},
       {},
       {4593, 3599},
       {"6 channels mixed down to stereo"}},
      {"3 channels: front left, right and centre",
       wav16,
       3,
       {10000 * k, 0, 6000 * k},
       {},
       {8343, 2485},
       {"3 channels mixed down to stereo"}},
      {"stereo to mono averages",
       wav16,
       2,
       {1000 * k, 3000 * k},
       {"--channels", "1"},
       {2000},
       {"stereo mixed to mono"}},
      {"24-bit rounds to nearest, not down",
       wav24,
       2,
       {0x1234C0 << 8, -(0x1234C0 << 8)},
       {},
       {4661, -4661},
       {"24-bit samples rounded to 16 bits"}},
      {"16 to 8 bits rounds",
       wav16,
       1,
       {3000 * k},
       {"--bits", "8"},
       {12 * 256},
       {"16-bit samples rounded to 8 bits"}},
      {"all at once",
       wav24,
       6,
       {0, 0, 0, 0, 0, 0},
       {"--channels", "1", "--rate", "22050"},
       {0},
       {"6 channels mixed down to stereo, then mono", "24-bit samples rounded to 16 bits"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<int> samples;
    for (int i = 0; i < 1000; ++i) samples.insert(samples.end(), r.frame.begin(), r.frame.end());
    write_audio(at("in.wav"), r.format, r.channels, 44100, samples);
    std::vector<std::string> args = {"encode", "--keep-format"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.push_back(at("in.wav"));
    args.push_back(at("t.daxo"));
    auto enc = daxo_command(args);
    ASSERT_EQ(enc.exit_status, 0) << enc.stderr_text;
    EXPECT_EQ(lines(enc.stderr_text), r.warnings.size()) << enc.stderr_text;
    for (const char* w : r.warnings)
      EXPECT_NE(enc.stderr_text.find(std::string("daxo: warning: ") + w), std::string::npos)
          << enc.stderr_text;
    ASSERT_EQ(daxo_command({"decode", at("t.daxo"), at("t.wav")}).exit_status, 0);
    auto wav = read_wav(at("t.wav"));
    ASSERT_GE(wav.samples.size(), r.expect.size());
    EXPECT_EQ(
        std::vector<int16_t>(wav.samples.begin(), wav.samples.begin() + long(r.expect.size())),
        r.expect);
  }
}

// Warnings only where something is lost; resampling, and rounding with
// dither, are named in the summary line alone.
TEST_F(DaxoCommand, WarnsOnlyWhereInformationIsLost) {
  struct Row {
    const char* what;
    int format, rate;
    std::vector<std::string> options;
    const char* warning;  // nullptr: none
    const char* summary;
  } rows[] = {
      {"44.1 kHz to 48 kHz",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       44100,
       {},
       nullptr,
       "(resampled 44100 → 48000 Hz)"},
      {"24-bit with dither",
       SF_FORMAT_WAV | SF_FORMAT_PCM_24,
       96000,
       {},
       nullptr,
       "rounded 24 → 16 bits with dither"},
      {"24-bit without dither",
       SF_FORMAT_WAV | SF_FORMAT_PCM_24,
       48000,
       {"--no-dither"},
       "24-bit samples rounded to 16 bits without dither",
       "rounded 24 → 16 bits"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    write_audio(at("in.wav"), r.format, 2, r.rate, std::vector<int>(2 * 4800, 1 << 28));
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.insert(args.end(), {at("in.wav"), at("t.daxo")});
    auto enc = daxo_command(args);
    ASSERT_EQ(enc.exit_status, 0) << enc.stderr_text;
    if (r.warning) {
      EXPECT_NE(enc.stderr_text.find(std::string("daxo: warning: ") + r.warning), std::string::npos)
          << enc.stderr_text;
      EXPECT_EQ(lines(enc.stderr_text), 1u) << enc.stderr_text;
    } else {
      EXPECT_EQ(enc.stderr_text.find("warning"), std::string::npos) << enc.stderr_text;
    }
    EXPECT_NE((enc.stdout_text + enc.stderr_text).find(r.summary), std::string::npos)
        << enc.stdout_text << enc.stderr_text;
  }
}

// Resampling filters: a tone below the new rate's Nyquist frequency keeps its
// level, one above it is removed (dropping samples would fold it down at
// full level), and the length follows the rate.
TEST_F(DaxoCommand, ResamplingKeepsTonesBelowNyquistAndRemovesThoseAbove) {
  // The new rate's Nyquist frequency is 11025 Hz. Plainly dropping every second sample would turn
  // 15000 Hz into 22050 - 15000 = 7050 Hz, still at full level, and fail the second row.
  struct Row {
    double hz;
    double level;  // expected RMS relative to the input's
  } rows[] = {{1000, 1.0}, {15000, 0.0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.hz);
    std::vector<int> tone;
    // One second at half of full scale, which leaves headroom for any overshoot of the filter.
    for (int i = 0; i < 44100; ++i)
      tone.push_back(int(0.5 * 2147483647.0 * std::sin(2 * M_PI * r.hz * i / 44100)));
    write_audio(at("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, tone);
    ASSERT_EQ(daxo_command({"encode", "--rate=22050", at("tone.wav"), at("t.daxo")}).exit_status,
              0);
    auto loaded = daxo_test::check(at("t.daxo"));
    EXPECT_EQ(loaded.src_frames, 22050u);
    std::vector<int16_t> out = samples16(loaded.pcm);
    double sum = 0;
    // The first and last 1000 samples are left out because the filter sees the tone start and stop
    // there. The sum runs over all samples of all channels, so a mono tone copied to both sides
    // gives the same RMS as one channel.
    for (size_t i = 1000; i < out.size() - 1000; ++i)
      sum += double(out[i]) * out[i];  // past the edges
    // A sine of amplitude 16384 has an RMS of 16384 / √2, about 11585, so dividing by it gives 1.0
    // for an unchanged level.
    double rms = std::sqrt(sum / double(out.size() - 2000)) / (0.5 * 32768 / std::sqrt(2.0));
    EXPECT_NEAR(rms, r.level, 0.02);
  }
}

// Dither turns a steady level below one step into noise around it instead
// of rounding it away; without dither the same depth stays bit-exact.
TEST(DaxoQuantise, DitherKeepsLevelsBelowOneStep) {
  // One 16-bit step is 1/32768 in floating point, so each of these samples rounds to 0 without
  // dither.
  std::vector<float> quarter_step(20000, 0.25f / 32768);
  uint64_t clipped = 0;
  auto plain = samples16(daxo::quantise(quarter_step, 16, false, &clipped));
  EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](int16_t s) { return s == 0; }));
  auto dithered = samples16(daxo::quantise(quarter_step, 16, true, &clipped));
  double mean = 0;
  for (int16_t s : dithered) {
    // Dither may move a quarter step to a neighbouring code but no further.
    EXPECT_LE(std::abs(s), 1);
    mean += s;
  }
  mean /= double(dithered.size());
  // Values within -1 to 1 deviate by at most 1, so the mean of 20000 independent ones strays by
  // about 0.007 at most; the tolerance is over four times that.
  EXPECT_NEAR(mean, 0.25, 0.03);
  // Checked before the next call, which uses the same counter: small levels must not clip, with or
  // without dither.
  EXPECT_EQ(clipped, 0u);

  // Full scale in 8 bits: -1 is the lowest code, values at or past +1 clip.
  auto eight = daxo::quantise({-1.0f, 0.0f, 0.999f, 1.0f, 1.5f}, 8, false, &clipped);
  // 8-bit codes are unsigned with silence at 128. 0.999 reaches the top code without counting as
  // clipped; 1.0 and 1.5 are the two that count.
  EXPECT_EQ(eight, (Bytes{0, 128, 255, 255, 255}));
  EXPECT_EQ(clipped, 2u);
}

// info prints the fields as the player checks them, stops at the first it
// refuses, and says whether the player loads and streams the file.
TEST_F(DaxoCommand, InfoStopsAtTheFirstWrongField) {
  // 4000 equal frames make 32 repeats of 2 bytes, hence the payload of 64 in the expected text.
  // The heap figure of 4080 is 4000 + 64 and 16 bytes more for keeping the two blocks.
  Bytes good = daxo::make_file({1, 8, 8000}, Bytes(4000, 0x80), daxo::Coding::RunLength);
  // Works on a copy, so the rows stay independent of each other. Inside the lambda, at is the byte
  // offset and hides the fixture's path helper.
  auto with = [&](size_t at, uint8_t v) {
    Bytes f = good;
    f[at] = v;
    return f;
  };
  // The order of the lines matters: a refused file shows the fields up to and including the wrong
  // one, so the rows below expect beginnings of this text followed by the verdict.
  const std::string fields =
      "magic: 0x4441584F\nversion: 1\nchannels: 1\nbits: 8\nsample_rate: 8000\nframe_count: 4000\n"
      "payload_size: 64\ncoding: 0x01\ndata_offset: 32\n";
  struct Row {
    const char* what;
    Bytes file;
    // 0 only when the file both loads and streams. The last row loads but exits with 1: its first
    // block needs 34104 bytes, or 8526 frames, where the buffer holds 8192.
    int status;
    std::string out;
  } rows[] = {
      {"loads", good, 0,
       fields + "format: 8000 Hz, 8-bit, mono, run-length coded\nduration: 0.500 s (24000 frames "
                "at 48000 Hz)\n"
                "heap: 4080 of 1048576 bytes\nloads: yes\n"},
      {"not DAXO at all", Bytes(good.begin() + 4, good.end()), 1,
       "magic: 0x08010001\nloads: no (bad magic: not a DAXO file)\n"},
      {"bad bits", with(7, 12), 1,
       "magic: 0x4441584F\nversion: 1\nchannels: 1\nbits: 12\nloads: no (bits not 8 or 16)\n"},
      {"unknown coding", with(24, 2), 1,
       fields.substr(0, fields.find("coding")) + "coding: 0x02\nloads: no (unknown coding)\n"},
      {"shorter than a header", Bytes(10, 0), 1, "loads: no (file shorter than its header)\n"},
      {"raw beyond the stream buffer",
       daxo::make_file({2, 16, 400000}, Bytes(4 * 9000, 0), daxo::Coding::Raw), 1,
       "magic: 0x4441584F\nversion: 1\nchannels: 2\nbits: 16\nsample_rate: 400000\nframe_count: "
       "9000\n"
       "payload_size: 36000\ncoding: 0x00\ndata_offset: 32\nformat: 400000 Hz, 16-bit, stereo, "
       "raw\n"
       "duration: 0.022 s (1080 frames at 48000 Hz)\nloads: yes\nstreams: no (cannot stream: the "
       "block at 0 ms "
       "needs 34104 source bytes, more than the 32768-byte stream buffer, and the player stalls "
       "there)\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    root.write_file("t.daxo", r.file);
    auto info = daxo_command({"info", at("t.daxo")});
    EXPECT_EQ(info.exit_status, r.status);
    EXPECT_EQ(info.stdout_text, r.out);

    auto json = daxo_command({"info", "--json", at("t.daxo")});
    EXPECT_EQ(json.exit_status, r.status);
    // parse throws on malformed output, which fails the test, so the JSON has to be well formed
    // for refused files too.
    auto j = nlohmann::json::parse(json.stdout_text);
    EXPECT_EQ(j["plays"], r.status == 0);
    EXPECT_EQ(j["loads"], r.out.find("loads: yes") != std::string::npos);
    // For a refused file the "loads:" line is the last one, so everything from there on must match
    // the JSON's reason word for word.
    if (j["loads"] == false) {
      EXPECT_EQ("loads: no (" + j["reason"].get<std::string>() + ")\n",
                r.out.substr(r.out.rfind("loads:")));
    }
  }
}

}  // namespace

namespace {

using daxo_test::daxo_command;
using daxo_test::write_audio;

// By default every input becomes the player's 48000 Hz 16-bit stereo; the
// summary says what was done, and dither comes in only where the depth
// drops (explicitly asked for, it is the same noise).
TEST_F(DaxoCommand, DefaultFormatSaysWhatWasDoneAndDithersWhereTheDepthDrops) {
  const int k = 65536;
  struct Row {
    const char* what;
    int format, channels, rate;
    // Constant levels make loss easy to see. 0x123456 has a remainder of 0x56, about a third of a
    // 16-bit step, so dithered and plain rounding differ, while the 16-bit and 8-bit levels have
    // no remainder to round.
    int level;          // of every input sample, at 32-bit full scale
    const char* steps;  // the summary's parenthesis
    bool dithered;
  } rows[] = {
      {"the player's own format", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 1234 * k, "", false},
      {"a CD's rate", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 1234 * k,
       " (resampled 44100 → 48000 Hz)", false},
      {"mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, 1234 * k,
       " (mono copied to both channels)", false},
      {"8-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 48000, 12 << 24,
       " (mono copied to both channels, widened 8 → 16 bits)", false},
      {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 0x123456 << 8,
       " (rounded 24 → 16 bits with dither)", true},
      {"floating point", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 0x123456 << 8,
       " (rounded floating-point → 16 bits with dither)", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if ((r.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
      // libsndfile would store whole numbers as they are; floats go in scaled.
      SF_INFO info{};
      info.channels = r.channels, info.samplerate = r.rate, info.format = r.format;
      SNDFILE* f = sf_open(at("in.wav").c_str(), SFM_WRITE, &info);
      // 0x123456 needs 21 bits and fits a float's 24-bit significand, so the file holds exactly
      // the level of the 24-bit row.
      std::vector<float> samples(4800 * r.channels, float(r.level / 2147483648.0));
      sf_writef_float(f, samples.data(), 4800);
      sf_close(f);
    } else {
      write_audio(at("in.wav"), r.format, r.channels, r.rate,
                  std::vector<int>(4800 * r.channels, r.level));
    }
    auto enc = daxo_command({"encode", at("in.wav"), at("t.daxo")});
    ASSERT_EQ(enc.exit_status, 0) << enc.stderr_text;
    auto loaded = daxo_test::check(at("t.daxo"));
    EXPECT_EQ(loaded.format, (daxo::Format{2, 16, 48000}));
    // Coding and frame count are taken from the file itself, so the test pins the wording and the
    // steps without fixing which coding is chosen or how a resampled length is rounded.
    EXPECT_EQ(enc.stdout_text, at("t.daxo") + ": 48000 Hz, 16-bit, stereo, " +
                                   (loaded.raw ? "raw, " : "run-length coded, ") +
                                   std::to_string(loaded.src_frames) + " frames" + r.steps + "\n");
    // The same without dither, and with dither asked for.
    ASSERT_EQ(daxo_command({"encode", "--no-dither", at("in.wav"), at("plain.daxo")}).exit_status,
              0);
    ASSERT_EQ(daxo_command({"encode", "--dither", at("in.wav"), at("dither.daxo")}).exit_status, 0);
    auto plain = daxo_test::check(at("plain.daxo")), asked = daxo_test::check(at("dither.daxo"));
    // Works in both directions: default output must differ from the undithered one where the depth
    // drops, and equal it everywhere else.
    EXPECT_EQ(loaded.pcm != plain.pcm, r.dithered);
    if (r.dithered) {
      // Equality between two separate runs of the command also requires the dither noise to be
      // repeatable.
      EXPECT_EQ(loaded.pcm, asked.pcm);
    }
    // The 44100 Hz row is left out because resampling may change samples near the ends of the
    // file.
    if (r.rate == 48000 && !r.dithered) {  // nothing lossy: every sample as it was
      std::vector<int16_t> out = samples16(loaded.pcm);
      // Widening multiplies by 256, so the 8-bit level 12 comes out as 3072.
      int16_t want =
          r.format == (SF_FORMAT_WAV | SF_FORMAT_PCM_U8) ? int16_t(12 * 256) : int16_t(1234);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](int16_t s) { return s == want; }));
    }
  }
}

}  // namespace
