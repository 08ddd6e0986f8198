// ctest-labels: guest
// The audio pump against a scripted device that keeps what it is given,
// compared with an output computed here from the source samples.
#include <algorithm>

#include "player_fixture.h"

namespace {

using namespace player_test;
using vyros::test::Guest;
using vyros::test::ScriptedAudio;
using vyros::test::StrayBytes;
namespace call = vyros::abi::call;

const StrayBytes kStrayBytes[] = {StrayBytes::Dropped, StrayBytes::Kept};

const char* name(StrayBytes s) {
  return s == StrayBytes::Dropped ? "device dropping partial frames" : "device keeping every byte";
}

int16_t scaled(int32_t x, int32_t volume) {
  if (volume <= 0) return 0;
  if (volume == 100) return int16_t(x);
  int64_t v = int64_t(x) * volume / 100;
  return int16_t(std::clamp<int64_t>(v, -32768, 32767));
}

int16_t source_sample(const Bytes& src, const daxo::Format& f, size_t frame, unsigned ch) {
  size_t at = frame * f.frame_size() + (f.channels == 2 ? ch : 0) * (f.bits / 8u);
  if (f.bits == 8) return int16_t((int(src[at]) - 128) * 256);
  return int16_t(src[at] | src[at + 1] << 8);
}

// Output frame k takes source frame floor(k * rate / 48000). Past the end
// of the data a stream gives silence and memory repeats the last frame.
Bytes reference(const Bytes& src, const daxo::Format& f, uint32_t out_frames, int volume,
                bool streamed) {
  size_t available = src.size() / f.frame_size();
  Bytes out;
  for (uint32_t k = 0; k < out_frames; ++k) {
    uint64_t index = uint64_t(k) * f.sample_rate / 48000;
    int16_t lr[2] = {0, 0};
    if (index < available || !streamed) {
      index = std::min<uint64_t>(index, available - 1);
      for (unsigned ch = 0; ch < 2; ++ch) lr[ch] = scaled(source_sample(src, f, index, ch), volume);
    }
    for (int16_t s : lr) {
      out.push_back(uint16_t(s) & 0xFF);
      out.push_back(uint16_t(s) >> 8);
    }
  }
  return out;
}

class Pump : public ::testing::Test {
 protected:
  TempRoot root;
  Guest g{"view_backend_daxo", bounded(root)};
  App app{g};
  ScriptedAudio device;

  // The device's calls refer to this member, so new_device needs no
  // second install.
  void SetUp() override { device.install(g.kernel()); }
  void new_device(int room_blocks = 1 << 30, StrayBytes stray = StrayBytes::Dropped) {
    device = ScriptedAudio{};
    device.room_blocks = room_blocks;
    device.stray = stray;
  }

  void load(const Bytes& file) {
    ASSERT_TRUE(app.load(put(root, "t.daxo", file)));
    app.set(L::playing, 1);
  }
  void load_track(const daxo::Format& f, const Bytes& pcm, daxo::Coding coding) {
    load(daxo::make_file(f, pcm, coding));
  }
  int pump() {
    device.new_turn();
    return g.call_i("audio_pump");
  }
  // Pumps until the end is reported; every call must make progress.
  void play_to_end(int max_calls = 100000) {
    for (int i = 0; i < max_calls; ++i) {
      uint32_t before = app.get(L::out_pos);
      int r = pump();
      if (r == 1) return;
      ASSERT_EQ(r, 0);
      ASSERT_GT(app.get(L::out_pos), before) << "no progress";
    }
    FAIL() << "the track did not end";
  }
  // Pumps until a call gives other than 0; a call may deliver no frame
  // (an offer of stray bytes only).
  int play_out(int max_calls = 100000) {
    int r = 0;
    for (int i = 0; i < max_calls && r == 0; ++i) r = pump();
    return r;
  }
};

struct ConversionRow {
  uint8_t channels, bits;
  uint32_t rate;
  int volume;
  daxo::Coding coding;
  uint32_t frames;
  int room_blocks;  // per call
};

TEST_F(Pump, ConvertsEveryFormatToTheDeviceFormat) {
  using C = daxo::Coding;
  const ConversionRow rows[] = {
      {2, 16, 44100, 100, C::Raw, 20000, 3},  // several refills of the buffer
      {1, 8, 22050, 100, C::Raw, 5000, 2},
      {1, 16, 8000, 50, C::Raw, 3000, 1},
      {2, 8, 96000, 100, C::Raw, 30000, 5},
      {2, 16, 88200, 250, C::Raw, 4000, 2},
      {2, 16, 192000, 100, C::Raw, 8000, 1},
      {2, 16, 48000, 70, C::Raw, 5000, 2},  // device format, but not at full volume
      {1, 8, 47999, 100, C::Raw, 3000, 3},
      {2, 16, 44100, 100, C::RunLength, 3000, 2},
      {1, 8, 11025, 400, C::RunLength, 2000, 1},
      {2, 16, 48000, 100, C::RunLength, 3000, 2},  // copied as it stands
      {2, 8, 96000, 30, C::RunLength, 6000, 3},
      {1, 16, 32000, 0, C::RunLength, 2000, 4},
      {2, 16, 8000, 100, C::RunLength, 1, 1},  // one frame repeated six times
      {1, 16, 250000, 60, C::RunLength, 9000, 2},
  };
  uint32_t seed = 1;
  for (const ConversionRow& r : rows) {
    daxo::Format f{r.channels, r.bits, r.rate};
    SCOPED_TRACE(testing::Message()
                 << int(r.channels) << " ch, " << int(r.bits) << " bits, " << r.rate
                 << " Hz, volume " << r.volume << (r.coding == C::Raw ? ", raw" : ", coded"));
    Bytes pcm = random_bytes(size_t(r.frames) * f.frame_size(), seed++);
    load_track(f, pcm, r.coding);
    app.set(L::volume, uint32_t(r.volume));
    new_device(r.room_blocks);
    play_to_end();
    uint32_t out_frames = app.get(L::out_frames);
    EXPECT_EQ(app.get(L::out_pos), out_frames);
    Bytes expected = reference(pcm, f, out_frames, r.volume, r.coding == C::Raw);
    ASSERT_EQ(device.played.size(), expected.size());
    auto diff = std::mismatch(device.played.begin(), device.played.end(), expected.begin());
    EXPECT_TRUE(diff.first == device.played.end())
        << "first difference at output frame " << (diff.first - device.played.begin()) / 4;
    for (uint32_t n : device.audio_offers) EXPECT_TRUE(n <= 4096 && n % 4 == 0) << n;
    EXPECT_TRUE(device.stream_offers.empty());
    EXPECT_EQ(pump(), 1) << "a finished track stays finished";
  }
}

TEST_F(Pump, EightBitLevelsAndMonoToStereo) {
  load_track({1, 8, 48000}, {0, 128, 255}, daxo::Coding::RunLength);
  EXPECT_EQ(pump(), 1);
  EXPECT_EQ(samples16(device.played), (std::vector<int16_t>{-32768, -32768, 0, 0, 32512, 32512}));
}

TEST_F(Pump, VolumeScaling) {
  struct Row {
    int16_t in;
    int volume;
    int16_t out;
  };
  // clang-format off
  const Row rows[] = {
      {10000, 400, 32767}, {-10000, 400, -32768}, {8191, 400, 32764},  {8192, 400, 32767},
      {-8192, 400, -32768}, {-8191, 400, -32764}, {-3, 50, -1},        {3, 50, 1},
      {-32768, 100, -32768}, {32767, 100, 32767}, {12345, 0, 0},       {-32768, 0, 0},
      {-32768, 10, -3276},  {199, 10, 19},        {-199, 10, -19},     {32767, 390, 32767},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.in << " at " << r.volume << "%");
    // Stereo 16-bit at 44100 Hz: the block loop, for memory and stream alike.
    Bytes frame{uint8_t(r.in), uint8_t(uint16_t(r.in) >> 8), 0x01, 0x00};
    for (auto coding : {daxo::Coding::Raw, daxo::Coding::RunLength}) {
      load_track({2, 16, 44100}, frame, coding);
      app.set(L::volume, uint32_t(r.volume));
      new_device();
      EXPECT_EQ(pump(), 1);
      auto s = samples16(device.played);
      ASSERT_EQ(s.size(), 4u);  // two output frames
      EXPECT_EQ(s[0], r.out);
      EXPECT_EQ(s[2], r.out);
      EXPECT_EQ(s[1], scaled(1, r.volume));
    }
  }
}

TEST_F(Pump, RefusedBlockIsOfferedAgain) {
  daxo::Format f{2, 16, 44100};
  Bytes pcm = random_bytes(8000 * 4, 7);  // 8708 output frames
  for (auto coding : {daxo::Coding::RunLength, daxo::Coding::Raw}) {
    SCOPED_TRACE(coding == daxo::Coding::Raw ? "raw" : "coded");
    load_track(f, pcm, coding);
    new_device(3);
    EXPECT_EQ(pump(), 0);
    EXPECT_EQ(app.get(L::out_pos), 3072u);
    EXPECT_EQ(device.audio_offers.size(), 4u);
    Bytes refused = device.last_refused;
    size_t before = device.played.size();
    EXPECT_EQ(pump(), 0);
    EXPECT_EQ(app.get(L::out_pos), 6144u);
    ASSERT_GE(device.played.size(), before + refused.size());
    EXPECT_TRUE(std::equal(refused.begin(), refused.end(), device.played.begin() + long(before)));
  }
}

TEST_F(Pump, DirectPathOffersFileBytesInWholeUnits) {
  daxo::Format f{2, 16, 48000};
  Bytes pcm = random_bytes(2250 * 4, 3);
  load_track(f, pcm, daxo::Coding::Raw);
  EXPECT_EQ(pump(), 0);
  EXPECT_EQ(device.stream_offers, (std::vector<uint32_t>{8192}));
  EXPECT_EQ(app.get(L::out_pos), 2048u);
  EXPECT_EQ(pump(), 1);
  EXPECT_EQ(device.stream_offers, (std::vector<uint32_t>{8192, 808}));
  EXPECT_EQ(app.get(L::out_pos), 2250u);
  EXPECT_TRUE(device.audio_offers.empty());
  EXPECT_EQ(device.played, pcm);
  EXPECT_EQ(app.get(L::phase), 0u);
}

TEST_F(Pump, DirectPathEdges) {
  daxo::Format f{2, 16, 48000};
  Bytes ten = random_bytes(40, 4);
  load_track(f, ten, daxo::Coding::Raw);
  EXPECT_EQ(pump(), 1);
  EXPECT_EQ(device.stream_offers, (std::vector<uint32_t>{40}));
  EXPECT_EQ(app.get(L::out_pos), 10u);
  EXPECT_EQ(device.played, ten);

  // Header claims 10 frames, the file holds none: the end is reported
  // without a call to the device.
  new_device();
  load(daxo_file({.channels = 2, .bits = 16, .rate = 48000, .frames = 10, .payload_size = 40}, {}));
  EXPECT_EQ(pump(), 1);
  EXPECT_TRUE(device.stream_offers.empty());
  EXPECT_TRUE(device.audio_offers.empty());
}

TEST_F(Pump, DirectPathRefusalAndPartialTakes) {
  daxo::Format f{2, 16, 48000};
  Bytes pcm = random_bytes(40000 * 4, 5);  // several buffer refills
  load_track(f, pcm, daxo::Coding::Raw);
  device.room_blocks = 0;
  EXPECT_EQ(pump(), 0);
  EXPECT_EQ(app.get(L::out_pos), 0u);
  EXPECT_EQ(device.stream_offers.size(), 1u);
  // The device now takes one unit of whatever it is offered.
  device.room_blocks = 1 << 30;
  device.units_per_write = 1;
  play_to_end();
  EXPECT_EQ(device.played, pcm);
  for (size_t i = 0; i + 1 < device.stream_offers.size(); ++i)
    EXPECT_EQ(device.stream_offers[i] % 4096, 0u) << device.stream_offers[i];
}

// Reads that come back in pieces of 9000 bytes and a device that takes one
// unit per offer: the buffer is refilled only when less than one unit is
// left, and what was left goes to the front first.
TEST_F(Pump, DirectPathRefillsOnlyWhenLessThanOneUnitIsLeft) {
  Bytes pcm = random_bytes(30000 * 4, 11);
  ScriptedFile file{.data = daxo::make_file({2, 16, 48000}, pcm, daxo::Coding::Raw),
                    .pieces = {9000}};
  file.install(g.kernel());
  ASSERT_TRUE(app.load("/t.daxo"));
  app.set(L::playing, 1);
  size_t mark = g.trace_size();
  device.units_per_write = 1;
  play_to_end();
  EXPECT_EQ(device.played, pcm);
  for (size_t i = 0; i + 1 < device.stream_offers.size(); ++i)
    EXPECT_EQ(device.stream_offers[i] % 4096, 0u)
        << "offer " << i << ": " << device.stream_offers[i];
  int reads = 0;
  for (size_t i = mark; i < g.trace_size(); ++i) {
    const vyros::TraceRecord& t = g.trace()[i];
    if (t.nr != call::read) continue;
    ++reads;
    uint32_t kept = t.slot[1] - app.addr(L::stream_buf);
    EXPECT_LT(kept, 4096u) << "read " << reads;
    EXPECT_EQ(t.slot[2], 32768 - kept) << "read " << reads;
  }
  EXPECT_LT(size_t(reads), device.stream_offers.size()) << "some calls fed from what was left";
}

// 16-bit stereo: a block of 1024 frames at 384375 Hz needs exactly 8192
// source frames, the whole buffer; at 384376 Hz it needs one frame more.
TEST_F(Pump, BlockNeedingExactlyTheBufferPlays) {
  daxo::Format f{2, 16, 384375};
  Bytes pcm = random_bytes(20000 * 4, 12);
  load_track(f, pcm, daxo::Coding::Raw);
  device.room_blocks = 1;
  EXPECT_EQ(pump(), 0);
  EXPECT_EQ(app.get(L::out_pos), 1024u);
  EXPECT_EQ(device.played, reference(pcm, f, 1024, 100, true));
  play_to_end();
  EXPECT_EQ(app.get(L::out_pos), 2498u);  // ceil(20000 * 48000 / 384375)

  f.sample_rate = 384376;
  load_track(f, pcm, daxo::Coding::Raw);
  EXPECT_EQ(pump(), -1);
  EXPECT_EQ(app.get(L::out_pos), 0u);
  EXPECT_EQ(app.get(L::stream_fill), 0u);
}

TEST_F(Pump, VolumeChangesSwitchBetweenDirectAndConvertedStreaming) {
  daxo::Format f{2, 16, 48000};
  Bytes pcm = random_bytes(30000 * 4, 6);
  load_track(f, pcm, daxo::Coding::Raw);
  device.room_blocks = 2;
  // Volume per call: direct at 100, converted otherwise; the output must
  // be the same samples in order, each scaled by the volume of its call.
  const int volumes[] = {100, 50, 100, 300, 100, 0, 100};
  Bytes expected;
  int call = 0;
  for (;;) {
    int volume = volumes[call++ % 7];
    app.set(L::volume, uint32_t(volume));
    uint32_t from = app.get(L::out_pos);
    int r = pump();
    uint32_t to = app.get(L::out_pos);
    for (uint32_t k = from; k < to; ++k)
      for (unsigned ch = 0; ch < 2; ++ch) {
        int16_t s = scaled(source_sample(pcm, f, k, ch), volume);
        expected.push_back(uint16_t(s) & 0xFF);
        expected.push_back(uint16_t(s) >> 8);
      }
    EXPECT_EQ(app.get(L::phase), 0u);
    if (r == 1) break;
    ASSERT_EQ(r, 0);
    ASSERT_LT(call, 1000);
  }
  EXPECT_EQ(app.get(L::out_pos), 30000u);
  EXPECT_EQ(device.played, expected);
}

TEST_F(Pump, ShortRawFilePlaysASilentTail) {
  // Eight-bit stereo claiming 3000 frames at 22050 Hz, holding 1000.
  daxo::Format f{2, 8, 22050};
  Bytes pcm = random_bytes(1000 * 2, 8);
  load(daxo_file({.channels = 2, .bits = 8, .rate = 22050, .frames = 3000}, pcm));
  app.set(L::volume, 200);
  device.room_blocks = 2;
  play_to_end();
  EXPECT_EQ(app.get(L::out_pos), 6531u);  // ceil(3000 * 48000 / 22050)
  EXPECT_EQ(device.played, reference(pcm, f, 6531, 200, true));
}

TEST_F(Pump, BlockNeedingMoreThanTheBufferIsRefused) {
  load(daxo_file({.channels = 2, .bits = 16, .rate = 400000, .frames = 100000}, {0, 0, 0, 0}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pump(), -1);
    EXPECT_EQ(app.get(L::out_pos), 0u);
    EXPECT_EQ(app.get(L::stream_fill), 0u);
    EXPECT_EQ(app.get(L::stream_pos), 0u);
    EXPECT_EQ(app.get(L::phase), 0u);
  }
  EXPECT_TRUE(device.audio_offers.empty());
}

TEST_F(Pump, NothingToPlay) {
  load_track({2, 16, 44100}, random_bytes(400, 9), daxo::Coding::Raw);
  struct Row {
    const char* what;
    uint32_t field, value;
  };
  const Row rows[] = {
      {"paused", L::playing, 0},
      {"not loaded", L::loaded, 0},
      {"no source", L::fd, 0xFFFFFFFF},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    uint32_t saved = app.get(r.field);
    Bytes before = g.read(app.addr(0), L::record_size);
    app.set(r.field, r.value);
    Bytes changed = g.read(app.addr(0), L::record_size);
    size_t calls = g.trace_size();
    EXPECT_EQ(pump(), -1);
    EXPECT_EQ(g.read(app.addr(0), L::record_size), changed);
    EXPECT_EQ(g.trace_size(), calls) << "no kernel call";
    app.set(r.field, saved);
    EXPECT_EQ(g.read(app.addr(0), L::record_size), before);
  }
}

// A kernel whose reads come back short mid-file (and once fail): the
// stream must stay on whole frames. Samples are at least 1000 away from 0,
// so no source frame scales to silence.
class PumpShortReads : public Pump {
 protected:
  static Bytes loud_frames(uint32_t frames, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes pcm;
    for (uint32_t i = 0; i < frames * 2; ++i) {
      int32_t x = 1000 + int32_t(rng() % 30000);
      if (rng() & 1) x = -x;
      pcm.push_back(uint8_t(x & 0xFF));
      pcm.push_back(uint8_t((x >> 8) & 0xFF));
    }
    return pcm;
  }

  ScriptedFile file;
  void load_scripted(const Bytes& pcm, std::vector<uint32_t> pieces, int fail_at) {
    file = ScriptedFile{.data = daxo::make_file({2, 16, 48000}, pcm, daxo::Coding::Raw),
                        .fail_at = fail_at,
                        .pieces = std::move(pieces)};
    file.install(g.kernel());
    ASSERT_TRUE(app.load("/t.daxo"));
    app.set(L::playing, 1);
  }
};

// Reads count from the header's: with pieces of 6, 9 and 4093 bytes the
// header takes reads 0 to 2, read 3 brings a frame and a half, read 4 two
// more frames and 3 bytes, and read 5 fails with none of the stream left.
struct ShortReadRow {
  const char* what;
  std::vector<uint32_t> pieces;
  int fail_at;
  uint32_t direct_frames;  // what the direct path delivers
  uint32_t sounding;       // with volume changes, more output frames than this sound
};

const ShortReadRow kShortReads[] = {
    {"odd pieces", {4001, 3, 5, 7777, 1, 10002}, -1, 20000, 10000},
    {"one byte then a unit less one", {1, 4095}, -1, 20000, 10000},
    {"pieces of 4097", {4097}, -1, 20000, 10000},
    {"pieces of 1906", {1906}, -1, 20000, 10000},
    // Each block of the block loop finds a frame or two at hand, the rest
    // of it is silence.
    {"pieces of 3", {3}, -1, 20000, 4},
    {"odd pieces, one failing read with bytes at hand",
     {4001, 3, 5, 7777, 1, 10002},
     6,
     20000,
     10000},
    // The direct path ends when no bytes remain, as after an end of file.
    {"a failing read after split frames", {6, 9, 4093}, 5, 3, 2},
};

// At full volume the device must receive the file's bytes once each, in
// order, as a kernel with whole reads gives them, whether it plays a
// partial frame's bytes or drops them.
TEST_F(PumpShortReads, DirectPathDeliversTheFileFrameByFrame) {
  Bytes pcm = loud_frames(20000, 21);
  for (const ShortReadRow& row : kShortReads)
    for (StrayBytes stray : kStrayBytes) {
      SCOPED_TRACE(testing::Message() << row.what << ", " << name(stray));
      load_scripted(pcm, row.pieces, row.fail_at);
      new_device(1, stray);
      EXPECT_EQ(play_out(), 1);
      EXPECT_EQ(app.get(L::out_pos), row.direct_frames);
      EXPECT_EQ(device.played.size(), row.direct_frames * 4);
      EXPECT_TRUE(device.played == Bytes(pcm.begin(), pcm.begin() + row.direct_frames * 4));
      EXPECT_TRUE(device.audio_offers.empty());
      auto split = std::find_if(device.stream_offers.begin(), device.stream_offers.end(),
                                [](uint32_t n) { return n % 4 != 0; });
      EXPECT_TRUE(split == device.stream_offers.end()) << "an offer of " << *split << " bytes";
    }
}

// Volume changes between calls switch between the direct path and the
// block loop. Where the block loop finds a frame's bytes missing it plays
// silence and goes on behind; every other output frame is the next source
// frame in order, scaled by the volume of its call.
TEST_F(PumpShortReads, VolumeChangesNeverConvertShiftedFrames) {
  const uint32_t frames = 20000;
  Bytes pcm = loud_frames(frames, 22);
  daxo::Format f{2, 16, 48000};
  const int volumes[] = {100, 50, 100, 150, 70, 100};
  for (const ShortReadRow& row : kShortReads)
    for (StrayBytes stray : kStrayBytes) {
      SCOPED_TRACE(testing::Message() << row.what << ", " << name(stray));
      load_scripted(pcm, row.pieces, row.fail_at);
      new_device(1, stray);
      std::vector<int> volume_of_frame;
      for (int call = 0;; ++call) {
        ASSERT_LT(call, 100000);
        int volume = volumes[call % 6];
        app.set(L::volume, uint32_t(volume));
        int r = pump();
        volume_of_frame.resize(app.get(L::out_pos), volume);
        if (r == 1) break;
        ASSERT_EQ(r, 0);
      }
      ASSERT_EQ(device.played.size(), volume_of_frame.size() * 4);
      std::vector<int16_t> out = samples16(device.played);
      uint32_t next = 0;  // source frame the next sounding output frame must be
      for (size_t k = 0; k < volume_of_frame.size(); ++k) {
        if (out[2 * k] == 0 && out[2 * k + 1] == 0) continue;
        ASSERT_LT(next, frames) << "output frame " << k;
        for (unsigned ch = 0; ch < 2; ++ch)
          ASSERT_EQ(out[2 * k + ch], scaled(source_sample(pcm, f, next, ch), volume_of_frame[k]))
              << "output frame " << k << " channel " << ch << ", source frame " << next;
        ++next;
      }
      EXPECT_GT(next, row.sounding) << "the track sounded";
    }
}

// Every conversion loop: each source layout at full volume, scaled down,
// scaled up to the clamp, at the top of the range and beyond it, from
// memory and from the stream, below 48000 Hz (source frames repeat) and
// above (they are skipped). The device refuses now and then, so blocks
// are produced again.
TEST_F(Pump, EveryConversionLoopMatchesTheReference) {
  const uint8_t layouts[][2] = {{2, 16}, {1, 16}, {2, 8}, {1, 8}};
  const int volumes[] = {100, 30, 150, 400, 1000};
  const uint32_t rates[] = {44100, 96000};
  uint32_t seed = 100;
  for (auto [channels, bits] : layouts)
    for (int volume : volumes)
      for (uint32_t rate : rates)
        for (auto coding : {daxo::Coding::Raw, daxo::Coding::RunLength}) {
          daxo::Format f{channels, bits, rate};
          SCOPED_TRACE(testing::Message() << int(channels) << " ch, " << int(bits) << " bits, "
                                          << rate << " Hz, volume " << volume
                                          << (coding == daxo::Coding::Raw ? ", raw" : ", coded"));
          Bytes pcm = random_bytes(size_t(3001) * f.frame_size(), seed++);
          load_track(f, pcm, coding);
          app.set(L::volume, uint32_t(volume));
          new_device(2);
          play_to_end();
          uint32_t out_frames = app.get(L::out_frames);
          Bytes expected = reference(pcm, f, out_frames, volume, coding == daxo::Coding::Raw);
          ASSERT_EQ(device.played.size(), expected.size());
          auto diff = std::mismatch(device.played.begin(), device.played.end(), expected.begin());
          EXPECT_TRUE(diff.first == device.played.end())
              << "first difference at output frame " << (diff.first - device.played.begin()) / 4;
        }
}

// The volume step over every 16-bit sample value, at every volume the
// keys reach and at odd ones either side of the multiples: in mono at
// 48000 Hz, and in stereo at 24000 Hz, where each source frame is scaled
// once and repeats (the right channel holds a different permutation of
// the values, so a swapped or stale channel shows).
TEST_F(Pump, VolumeStepIsExactForEverySample) {
  const struct {
    uint8_t channels;
    uint32_t rate;
  } layouts[] = {{1, 48000}, {2, 24000}};
  auto right_of = [](uint32_t v) { return uint16_t(v * 40503u + 12345u); };  // odd: a bijection
  std::vector<int> volumes = {1, 7, 99, 101, 199, 333, 399};
  for (int v = 10; v <= 400; v += 10) volumes.push_back(v);
  for (const auto& layout : layouts) {
    SCOPED_TRACE(testing::Message() << int(layout.channels) << " ch at " << layout.rate);
    Bytes pcm;
    for (uint32_t v = 0; v < 65536; ++v) {
      pcm.push_back(uint8_t(v));
      pcm.push_back(uint8_t(v >> 8));
      if (layout.channels == 2) {
        pcm.push_back(uint8_t(right_of(v)));
        pcm.push_back(uint8_t(right_of(v) >> 8));
      }
    }
    load_track({layout.channels, 16, layout.rate}, pcm, daxo::Coding::RunLength);
    const uint32_t repeats = 48000 / layout.rate;
    for (int volume : volumes) {
      SCOPED_TRACE(volume);
      app.set(L::out_pos, 0);
      app.set(L::volume, uint32_t(volume));
      new_device();
      ASSERT_EQ(pump(), 1);
      std::vector<int16_t> out = samples16(device.played);
      ASSERT_EQ(out.size(), 2 * 65536u * repeats);
      int wrong = 0;
      for (uint32_t k = 0; k < out.size() / 2 && wrong < 5; ++k) {
        uint32_t v = k / repeats;
        int16_t left = int16_t(v), right = layout.channels == 2 ? int16_t(right_of(v)) : left;
        int16_t want[2] = {scaled(left, volume), scaled(right, volume)};
        if (out[2 * k] != want[0] || out[2 * k + 1] != want[1]) {
          ++wrong;
          ADD_FAILURE() << "output frame " << k << " (" << left << ", " << right << ") gave ("
                        << out[2 * k] << ", " << out[2 * k + 1] << "), not (" << want[0] << ", "
                        << want[1] << ")";
        }
      }
    }
  }
}

// A well-behaved kernel (reads short only at the end), and a file that
// holds more bytes than the header's frames (a tag, a second track: not
// the track's) or fewer, ending inside a frame: the direct path offers
// whole units, then the whole frames left of the track or of the file,
// and the track then ends.
TEST_F(Pump, DirectPathOffersUpToTheFrameCountOrTheEndOfTheFile) {
  const struct {
    uint32_t header_frames, file_bytes;
    std::vector<uint32_t> offers;
  } rows[] = {
      {10, 4136, {40}},
      {1024, 8192, {4096}},
      {1025, 8192, {4096, 4}},
      {2049, 40000, {8192, 4}},
      {9000, 40000, {32768, 3232}},
      {1025, 4098, {4096}},
      {1001, 4003, {4000}},
      {2049, 8195, {8192}},
      {2, 6, {4}},
      {1, 3, {}},
  };
  for (const auto& row : rows)
    for (StrayBytes stray : kStrayBytes) {
      SCOPED_TRACE(testing::Message() << row.header_frames << " frames, " << row.file_bytes
                                      << " bytes, " << name(stray));
      Bytes data = random_bytes(row.file_bytes, row.file_bytes);
      load(
          daxo_file({.channels = 2, .bits = 16, .rate = 48000, .frames = row.header_frames}, data));
      new_device(1 << 30, stray);
      EXPECT_EQ(play_out(), 1);
      EXPECT_EQ(device.stream_offers, row.offers);
      uint32_t frames = std::min(row.header_frames, row.file_bytes / 4);
      EXPECT_EQ(app.get(L::out_pos), frames);
      EXPECT_EQ(device.played, Bytes(data.begin(), data.begin() + frames * 4));
      EXPECT_EQ(pump(), 1);
      EXPECT_EQ(device.stream_offers, row.offers) << "nothing more is offered";
    }
}

// The block loop alone, in layouts of 2 and 4 bytes a frame, below 48000
// Hz: every sounding output frame repeats the last source frame or takes
// the next one, never a frame shifted by a byte or one skipped.
TEST_F(PumpShortReads, BlockLoopKeepsEveryLayoutOnWholeFrames) {
  const daxo::Format formats[] = {{1, 16, 44100}, {2, 8, 44100}, {2, 16, 32000}};
  const std::vector<uint32_t> pieces = {4001, 3, 5, 7777, 1, 10001};
  uint32_t seed = 30;
  for (const daxo::Format& f : formats) {
    SCOPED_TRACE(testing::Message() << int(f.channels) << " ch, " << int(f.bits) << " bits");
    const uint32_t frames = 20000;
    Bytes pcm = random_bytes(size_t(frames) * f.frame_size(), seed++);
    for (uint8_t& b : pcm) b |= 0x40;      // no silent sample in either width
    for (uint32_t j = 0; j < frames; ++j)  // and no frame equal to the next
      pcm[j * f.frame_size()] = uint8_t(0x40 | (j & 0x3F));
    file = ScriptedFile{.data = daxo::make_file(f, pcm, daxo::Coding::Raw), .pieces = pieces};
    file.install(g.kernel());
    ASSERT_TRUE(app.load("/t.daxo"));
    app.set(L::playing, 1);
    new_device(1);
    ASSERT_EQ(play_out(), 1);
    std::vector<int16_t> out = samples16(device.played);
    auto is_source = [&](size_t k, uint32_t j) {
      return j < frames && out[2 * k] == source_sample(pcm, f, j, 0) &&
             out[2 * k + 1] == source_sample(pcm, f, j, 1);
    };
    uint32_t current = 0;
    size_t sounding = 0;
    for (size_t k = 0; k < out.size() / 2; ++k) {
      if (out[2 * k] == 0 && out[2 * k + 1] == 0) continue;
      if (sounding++ > 0 && !is_source(k, current)) ++current;
      ASSERT_TRUE(is_source(k, current)) << "output frame " << k << ", source frame " << current;
    }
    EXPECT_GT(current, frames / 2);
  }
}

// Source bytes the block of the block loop that starts at output frame
// `from` needs: from its first source frame to its last.
uint32_t block_source_bytes(const daxo::Format& f, uint32_t from, uint32_t out_frames) {
  uint32_t n = std::min<uint32_t>(out_frames - from, 1024);
  uint64_t first = uint64_t(from) * f.sample_rate / 48000;
  uint64_t last = uint64_t(from + n - 1) * f.sample_rate / 48000;
  return uint32_t(last - first + 1) * f.frame_size();
}

// The block loop reads only when the bytes at hand fall short of the
// block's. Each read brings the bytes of about two blocks, so the second
// block often finds exactly its bytes at hand, and plays them unread.
TEST_F(PumpShortReads, BlockLoopReadsOnlyWhenTheBlocksBytesAreMissing) {
  const struct {
    daxo::Format format;
    int volume;
    uint32_t piece;
  } rows[] = {
      {{2, 16, 48000}, 50, 8192},   // every block needs 4096 bytes
      {{2, 16, 44100}, 100, 7524},  // blocks of 940 and 941 source frames
      {{1, 8, 22050}, 100, 941},    // 470 and 471
  };
  uint32_t seed = 50;
  for (const auto& row : rows) {
    const daxo::Format& f = row.format;
    SCOPED_TRACE(testing::Message() << int(f.channels) << " ch, " << int(f.bits) << " bits, "
                                    << f.sample_rate << " Hz");
    Bytes pcm = random_bytes(size_t(20000) * f.frame_size(), seed++);
    file = ScriptedFile{.data = daxo::make_file(f, pcm, daxo::Coding::Raw), .pieces = {row.piece}};
    file.install(g.kernel());
    ASSERT_TRUE(app.load("/t.daxo"));
    app.set(L::playing, 1);
    app.set(L::volume, uint32_t(row.volume));
    new_device();
    size_t mark = g.trace_size();
    play_to_end();
    uint32_t out_frames = app.get(L::out_frames);
    EXPECT_EQ(device.played, reference(pcm, f, out_frames, row.volume, true));
    uint32_t blocks = 0, reads = 0;
    for (const vyros::TraceRecord& t : trace_since(g, mark)) {
      if (t.nr == call::audio_write) ++blocks;
      if (t.nr != call::read) continue;
      ++reads;
      uint32_t at_hand = t.slot[1] - app.addr(L::stream_buf);
      EXPECT_LT(at_hand, block_source_bytes(f, blocks * 1024, out_frames))
          << "read before block " << blocks;
    }
    EXPECT_LT(reads, blocks * 3 / 4) << "blocks played from what was at hand";
  }
}

// In memory, output frames whose source frame lies past the data repeat
// the last frame (the loader never leaves it so; the pump does not rely on
// that): here the data is cut short after loading.
TEST_F(Pump, MemoryPastTheDataRepeatsTheLastFrame) {
  const struct {
    daxo::Format format;
    int volume;
  } rows[] = {
      {{2, 16, 44100}, 100}, {{2, 16, 44100}, 150}, {{1, 8, 96000}, 30}, {{2, 16, 48000}, 70}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.format.sample_rate << " Hz, volume " << row.volume);
    Bytes pcm = random_bytes(size_t(3000) * row.format.frame_size(), 40);
    load_track(row.format, pcm, daxo::Coding::RunLength);
    const uint32_t kept = 1000;
    app.set(L::pcm_size, kept * row.format.frame_size());
    app.set(L::volume, uint32_t(row.volume));
    new_device(2);
    play_to_end();
    Bytes data(pcm.begin(), pcm.begin() + kept * row.format.frame_size());
    uint32_t out_frames = app.get(L::out_frames);
    EXPECT_EQ(device.played, reference(data, row.format, out_frames, row.volume, false));
  }
}

}  // namespace
