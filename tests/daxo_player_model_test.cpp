// daxo's model of the player: `daxo decode --as-played` must give exactly
// what the player hands the stand-in's audio device, the stream buffer rule
// that `daxo info` reports must match where the player's pump stalls, and
// the heap limit it applies to coded files must be the whole player's.
#include <random>

#include "daxo_fixture.h"
#include "player_fixture.h"

namespace {

using namespace player_test;
using daxo_test::daxo_command;
using daxo_test::read_wav;

Bytes loud_noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(rng() % 2 ? 0x00 + rng() % 8 : 0xF8 + rng() % 8);
  return out;
}

TEST(DaxoPlayerModel, AsPlayedIsWhatThePlayerFeedsTheDevice) {
  TempRoot root;
  struct Row {
    const char* what;
    daxo::Format format;
    daxo::Coding coding;
    size_t frames;
    size_t cut = 0;  // bytes missing at the end of the file
    int volume = 100;
  } rows[] = {
      {"raw 8-bit mono 22050 Hz", {1, 8, 22050}, daxo::Coding::Raw, 5513},
      {"raw 16-bit stereo 44100 Hz at 70 %", {2, 16, 44100}, daxo::Coding::Raw, 11025, 0, 70},
      {"raw 16-bit mono 96000 Hz at 130 %", {1, 16, 96000}, daxo::Coding::Raw, 24000, 0, 130},
      {"raw 48000 Hz stereo, the direct path", {2, 16, 48000}, daxo::Coding::Raw, 12000},
      {"raw 48000 Hz stereo at 50 %", {2, 16, 48000}, daxo::Coding::Raw, 12000, 0, 50},
      {"raw file cut short", {1, 8, 22050}, daxo::Coding::Raw, 5513, 2000},
      {"raw 48000 Hz stereo cut short: the direct path ends with the data",
       {2, 16, 48000},
       daxo::Coding::Raw,
       12000,
       8002},
      {"the same at 50 %: silence to the header's length",
       {2, 16, 48000},
       daxo::Coding::Raw,
       12000,
       8002,
       50},
      {"coded 16-bit stereo 44100 Hz", {2, 16, 44100}, daxo::Coding::RunLength, 11025},
      {"coded 8-bit stereo 11025 Hz at 400 %",
       {2, 8, 11025},
       daxo::Coding::RunLength,
       2757,
       0,
       400},
  };
  uint32_t seed = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes file =
        daxo::make_file(r.format, loud_noise(r.frames * r.format.frame_size(), seed++), r.coding);
    file.resize(file.size() - r.cut);
    root.write_file("audio/t.daxo", file);

    // The volume keys at 0 s reach the player before its first pump.
    std::string events;
    for (int v = 100; v != r.volume; v += r.volume > 100 ? 10 : -10)
      events += r.volume > 100 ? "0:plus," : "0:minus,";
    auto played = vyros::test::run_vyros_run(
        {"--root", root.path().string(), "--wav", (root.path() / "heard.wav").string(), "--events",
         events + "2:q", "--time-limit", "60", vyros::test::guest_image_path("view_backend_daxo"),
         "/audio/t.daxo"});
    ASSERT_EQ(played.exit_status, 0) << played.stderr_text << played.stdout_text;

    auto decoded = daxo_command({"decode", "--as-played", "--volume", std::to_string(r.volume),
                                 (root.path() / "audio/t.daxo").string(),
                                 (root.path() / "model.wav").string()});
    ASSERT_EQ(decoded.exit_status, 0) << decoded.stderr_text;
    auto heard = read_wav((root.path() / "heard.wav").string());
    auto model = read_wav((root.path() / "model.wav").string());
    EXPECT_EQ(model.rate, 48000);
    EXPECT_EQ(model.channels, 2);
    ASSERT_FALSE(model.samples.empty());
    EXPECT_EQ(model.samples.size(), heard.samples.size());
    EXPECT_TRUE(model.samples == heard.samples);
  }
}

// Rates around the limit of 16-bit stereo (about 384 kHz), where only some
// blocks need more than the stream buffer: the first block at which the
// player's pump gives -1 is the one the host check names.
TEST(DaxoPlayerModel, StreamStallsWhereThePlayerStalls) {
  TempRoot root;
  vyros::test::Guest g("view_backend_daxo", bounded(root));
  App app(g);
  for (uint32_t rate : {384000u, 384328u, 384329u, 384331u, 384376u, 400000u}) {
    SCOPED_TRACE(rate);
    daxo::Format fmt{2, 16, rate};
    uint32_t frames = rate;  // one second
    ASSERT_TRUE(app.load(put(
        root, "t.daxo", daxo::make_file(fmt, Bytes(size_t(frames) * 4, 0), daxo::Coding::Raw))));
    uint32_t out_frames = app.get(L::out_frames);
    std::optional<uint32_t> player_stall;
    for (uint32_t block = 0; block * daxo::kBlockFrames < out_frames && !player_stall; ++block) {
      app.set(L::playing, 1);
      app.set(L::out_pos, block * daxo::kBlockFrames);
      if (g.call_i("audio_pump") == -1) player_stall = block * daxo::kBlockFrames;
    }
    EXPECT_EQ(daxo::stalling_block(fmt, out_frames), player_stall);
  }
}

// Coded files whose payload and decoded samples fill the heap exactly, and
// one heap block more: the whole player, run from its command line, loads
// the first and refuses the second, as daxo says.
TEST(DaxoPlayerModel, HeapLimitIsTheWholePlayers) {
  TempRoot root;
  struct Row {
    size_t frames;  // 8-bit mono silence: payload of 2 bytes per 128 frames
    bool loads;
  } rows[] = {{1032429, true}, {1032437, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.frames);
    Bytes file = daxo::make_file({1, 8, 400000}, Bytes(r.frames, 128), daxo::Coding::RunLength);
    daxo::Header h = daxo::parse_header(file.data());
    EXPECT_EQ(daxo::coded_heap_bytes(h.payload_size, r.frames),
              r.loads ? daxo::kPlayerHeapSize : daxo::kPlayerHeapSize + 8);
    root.write_file("audio/t.daxo", file);
    auto info = daxo_command({"info", (root.path() / "audio/t.daxo").string()});
    EXPECT_EQ(info.exit_status, r.loads ? 0 : 1) << info.stdout_text;

    auto run = vyros::test::run_vyros_run({"--root", root.path().string(), "--time-limit", "60",
                                           vyros::test::guest_image_path("view_backend_daxo"),
                                           "/audio/t.daxo"});
    EXPECT_EQ(run.exit_status, r.loads ? 0 : 1) << run.stdout_text << run.stderr_text;
    EXPECT_EQ(run.stdout_text.find("failed to load audio") == std::string::npos, r.loads)
        << run.stdout_text;
  }
}

}  // namespace
