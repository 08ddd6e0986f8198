// The host DAXO library and the daxo command.
#include <sndfile.h>

#include <array>
#include <cstdio>
#include <random>

#include "player_fixture.h"

namespace {

using namespace player_test;

// Frames in runs of the given lengths, each run a new random frame.
Bytes runs(const std::vector<size_t>& lengths, unsigned f, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  for (size_t len : lengths) {
    Bytes frame(f);
    for (auto& x : frame) x = uint8_t(rng());
    for (size_t i = 0; i < len; ++i) out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

struct Signal {
  const char* what;
  unsigned frame_size;
  Bytes pcm;
};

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

TEST(DaxoCodec, RoundTrip) {
  for (const Signal& s : signals()) {
    SCOPED_TRACE(s.what);
    Bytes coded = daxo::rle_encode(s.pcm, s.frame_size);
    auto decoded = daxo::rle_decode(coded.data(), coded.size(), s.pcm.size(), s.frame_size);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, s.pcm);
  }
}

TEST(DaxoCodec, ChoosesRepeatsAndLiterals) {
  // A constant signal: repeats of 128 frames, 1 + 4 bytes each.
  Bytes constant(4 * 10000, 0x11);
  EXPECT_EQ(daxo::rle_encode(constant, 4).size(), (10000 + 127) / 128 * 5);
  // Noise: literal runs of 128 frames, one control byte each.
  Bytes noise = random_bytes(4 * 10000, 9);
  Bytes coded = daxo::rle_encode(noise, 4);
  EXPECT_EQ(coded.size(), noise.size() + (10000 + 127) / 128);
  EXPECT_EQ(coded[0], 0x7F);
  // A literal, a repeat, a literal.
  Bytes mixed = runs({1, 1, 1, 5, 1}, 2, 10);
  Bytes m = daxo::rle_encode(mixed, 2);
  ASSERT_EQ(m.size(), 1 + 6 + 1 + 2 + 1 + 2u);
  EXPECT_EQ(m[0], 0x02);          // three frames as they stand
  EXPECT_EQ(m[7], uint8_t(-4));   // five copies
  EXPECT_EQ(m[10], 0x00);         // one frame
}

TEST(DaxoCodec, DecoderRejectsWhatThePlayerRejects) {
  const uint8_t example[] = {0x01, 0x10, 0x20, 0x80, 0xFE, 0x7F};
  EXPECT_EQ(daxo::rle_decode(example, 6, 5, 1), (Bytes{0x10, 0x20, 0x7F, 0x7F, 0x7F}));
  EXPECT_FALSE(daxo::rle_decode(example, 6, 6, 1));
  EXPECT_FALSE(daxo::rle_decode(example, 6, 4, 1));
  EXPECT_FALSE(daxo::rle_decode(example, 5, 5, 1));
}

TEST(DaxoCodec, PlayerDecodesWhatTheEncoderMakes) {
  TempRoot root;
  vyros::test::Guest g("view_backend_daxo", root.config());
  App app(g);
  const daxo::Format formats[] = {{1, 8, 8000}, {2, 8, 22050}, {1, 16, 44100}, {2, 16, 48000}};
  for (const daxo::Format& f : formats) {
    for (const Signal& s : signals()) {
      if (s.frame_size != f.frame_size()) continue;
      SCOPED_TRACE(testing::Message() << s.what << ", " << f.sample_rate << " Hz");
      ASSERT_TRUE(app.load(put(root, "t.daxo", daxo::make_file(f, s.pcm, daxo::Coding::RunLength))));
      EXPECT_EQ(app.pcm(), s.pcm);
      EXPECT_EQ(app.get(L::sample_rate), f.sample_rate);
    }
  }
}

TEST(DaxoFile, MakeAndCheck) {
  daxo::Format f{2, 16, 44100};
  Bytes pcm = random_bytes(4 * 441, 30);
  for (uint32_t offset : {32u, 0u, 48u}) {
    for (auto coding : {daxo::Coding::Raw, daxo::Coding::RunLength}) {
      Bytes file = daxo::make_file(f, pcm, coding, offset);
      daxo::Header h = daxo::parse_header(file.data());
      EXPECT_EQ(h.magic, 0x4441584Fu);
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

// Runs the daxo command; returns its exit status and standard output.
std::pair<int, std::string> daxo_command(const std::string& args) {
  std::string cmd = std::string(DAXO_TOOL_PATH) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(DaxoCommand, Info) {
  TempRoot root;
  Bytes file = daxo::make_file({1, 8, 8000}, Bytes(4000, 0x80), daxo::Coding::RunLength);
  root.write_file("ok.daxo", file);
  auto [status, out] = daxo_command("info " + (root.path() / "ok.daxo").string());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "magic: 0x4441584F\nversion: 1\nchannels: 1\nbits: 8\nsample_rate: 8000\n"
            "frame_count: 4000\ndata_offset: 32\npayload_size: 64\ncoding: 0x01\n"
            "out_frames: 24000\nduration_ms: 500\nloads: yes\n");

  file[7] = 12;
  root.write_file("bad.daxo", file);
  std::tie(status, out) = daxo_command("info " + (root.path() / "bad.daxo").string());
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("bits: 12\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("loads: no (bits not 8 or 16)\n")) << out;

  root.write_file("short.daxo", Bytes(10, 0));
  std::tie(status, out) = daxo_command("info " + (root.path() / "short.daxo").string());
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "loads: no (file shorter than its header)\n");
}

// A WAV file of the given subtype holding these interleaved samples.
void write_wav(const std::string& path, int subtype, int channels, int rate,
               const std::vector<short>& samples) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  sf_writef_short(sf, samples.data(), sf_count_t(samples.size() / channels));
  sf_close(sf);
}

TEST(DaxoCommand, Encode) {
  TempRoot root;
  auto at = [&](const char* name) { return (root.path() / name).string(); };
  std::vector<short> stereo;
  for (int i = 0; i < 2000; ++i) {
    stereo.push_back(short(i * 13));
    stereo.push_back(short(-i * 7));
  }
  write_wav(at("s16.wav"), SF_FORMAT_PCM_16, 2, 44100, stereo);
  write_wav(at("u8.wav"), SF_FORMAT_PCM_U8, 1, 8000, {-32768, 0, 256, 32512});
  write_wav(at("s24.wav"), SF_FORMAT_PCM_24, 1, 96000, {1000, -1000, 32767});

  struct Row {
    const char* what;
    std::string args;
    daxo::Format format;
    bool raw;
    uint32_t frames;
  };
  const Row rows[] = {
      {"16-bit stereo kept", "encode " + at("s16.wav") + " " + at("a.daxo"), {2, 16, 44100}, false,
       2000},
      {"raw", "encode --raw " + at("s16.wav") + " " + at("b.daxo"), {2, 16, 44100}, true, 2000},
      {"converted", "encode --rle --bits 8 --channels 1 --rate 22050 " + at("s16.wav") + " " +
                        at("c.daxo"),
       {1, 8, 22050}, false, 1000},
      {"8-bit kept", "encode " + at("u8.wav") + " " + at("d.daxo"), {1, 8, 8000}, false, 4},
      {"24-bit made 16-bit", "encode " + at("s24.wav") + " " + at("e.daxo"), {1, 16, 96000},
       false, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(daxo_command(r.args).first, 0);
    auto file = daxo::read_bytes(at(r.args.substr(r.args.size() - 6).c_str()));
    ASSERT_TRUE(file);
    auto check = daxo::check_file(*file);
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.format, r.format);
    EXPECT_EQ(check.raw, r.raw);
    EXPECT_EQ(check.src_frames, r.frames);
  }
  auto samples = daxo::check_file(*daxo::read_bytes(at("a.daxo"))).pcm;
  EXPECT_EQ(samples16(samples), std::vector<int16_t>(stereo.begin(), stereo.end()));
  EXPECT_EQ(daxo::check_file(*daxo::read_bytes(at("d.daxo"))).pcm, (Bytes{0, 128, 129, 255}));
  EXPECT_EQ(samples16(daxo::check_file(*daxo::read_bytes(at("e.daxo"))).pcm),
            (std::vector<int16_t>{1000, -1000, 32767}));
  // Stereo to mono averages; every other source frame at half the rate;
  // 8-bit keeps the high byte, offset by 128.
  auto c = daxo::check_file(*daxo::read_bytes(at("c.daxo"))).pcm;
  ASSERT_EQ(c.size(), 1000u);
  EXPECT_EQ(c[1], 128);    // frame 2: (26 - 14) / 2 = 6, high byte 0
  EXPECT_EQ(c[500], 139);  // frame 1000: (13000 - 7000) / 2 = 3000 = 0x0BB8

  EXPECT_NE(daxo_command("encode --bits 12 " + at("s16.wav") + " " + at("x.daxo")).first, 0);
  EXPECT_NE(daxo_command("encode " + at("missing.wav") + " " + at("x.daxo")).first, 0);
}

}  // namespace
