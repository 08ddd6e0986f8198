// ctest-labels: guest
// The player's loader, audio_load, on real files through the stand-in.
#include <functional>

#include <vyros/abi.h>

#include "player_fixture.h"

namespace {

namespace abi = vyros::abi;
using namespace player_test;
using vyros::test::Guest;

// One guest image serves a whole test, and app.load resets heap and state before each file. The
// members must stay in this order: the guest is configured from root, and app looks up its record
// in the guest.
class Loader : public ::testing::Test {
 protected:
  TempRoot root;
  Guest g{"view_backend_daxo", bounded(root)};
  App app{g};

  // Every call writes the same t.daxo anew. The load first runs audio_free, so a descriptor kept
  // by the previous file is closed before the new one is opened.
  bool load_bytes(const Bytes& file) { return app.load(put(root, "t.daxo", file)); }
  // The trace grows over all loads of a test. A mark taken just before a load lets the checks look
  // at that load's calls alone.
  size_t trace_mark() const { return g.trace_size(); }
  // After a refused file: nothing is left open and no samples are held.
  void expect_nothing_held(size_t mark) {
    auto trace = trace_since(g, mark);
    // The closing of the previous file also falls after the mark, but it comes before the new
    // open, so it cannot hide a descriptor leaked under the same number.
    EXPECT_TRUE(open_descriptors(trace).empty()) << "a descriptor was left open";
    EXPECT_EQ(app.get(L::pcm), 0u);
    EXPECT_TRUE(app.heap_clean_above_used()) << "a write ran past a heap block";
  }
};

// Eight-bit mono, five frames: the smallest valid raw file.
Bytes valid_raw() { return daxo_file({}, {1, 2, 3, 4, 5}); }

// A named edit of a valid file and whether the loader should still accept the result.
struct Mutation {
  const char* what;
  std::function<void(Bytes&)> apply;
  bool loads;
};

// Each row changes one thing in a valid file, so a refusal can be put down to that one rule.
TEST_F(Loader, HeaderRules) {
  // Header fields are little-endian: version at byte 4, channels at 6, bits at 7, rate at 8, frame
  // count at 12, payload size at 20, coding at 24. The rate 8000 is 0x1F40, so clearing bytes 8
  // and 9 makes it zero. Only the low four bits of the coding count: 0x10 is raw, 0x02 and 0x0F
  // are refused.
  const Mutation table[] = {
      {"unchanged", [](Bytes&) {}, true},
      {"31 bytes", [](Bytes& f) { f.resize(31); }, false},
      {"empty file", [](Bytes& f) { f.clear(); }, false},
      {"magic", [](Bytes& f) { f[3] = 0x45; }, false},
      {"magic byte order", [](Bytes& f) { std::swap(f[0], f[3]); }, false},
      {"version 2", [](Bytes& f) { f[4] = 2; }, false},
      {"version 0x101", [](Bytes& f) { f[5] = 1; }, false},
      {"0 channels", [](Bytes& f) { f[6] = 0; }, false},
      {"3 channels", [](Bytes& f) { f[6] = 3; }, false},
      {"2 channels", [](Bytes& f) { f[6] = 2; }, true},
      {"0 bits", [](Bytes& f) { f[7] = 0; }, false},
      {"4 bits", [](Bytes& f) { f[7] = 4; }, false},
      {"12 bits", [](Bytes& f) { f[7] = 12; }, false},
      {"24 bits", [](Bytes& f) { f[7] = 24; }, false},
      {"16 bits", [](Bytes& f) { f[7] = 16; }, true},
      {"rate 0", [](Bytes& f) { f[8] = f[9] = 0; }, false},
      {"frame count 0", [](Bytes& f) { f[12] = 0; }, false},
      {"payload size 0 (raw)", [](Bytes& f) { f[20] = 0; }, false},
      {"coding 0x10 is raw", [](Bytes& f) { f[24] = 0x10; }, true},
      {"coding 0x02", [](Bytes& f) { f[24] = 0x02; }, false},
      {"coding 0x0F", [](Bytes& f) { f[24] = 0x0F; }, false},
      {"reserved bytes", [](Bytes& f) { std::fill(f.begin() + 25, f.begin() + 32, 0xFF); }, true},
      {"no samples after the header", [](Bytes& f) { f.resize(32); }, true},
  };
  for (const auto& m : table) {
    SCOPED_TRACE(m.what);
    Bytes file = valid_raw();
    m.apply(file);
    size_t mark = trace_mark();
    bool ok = load_bytes(file);
    EXPECT_EQ(ok, m.loads);
    if (!ok) {
      expect_nothing_held(mark);
      continue;
    }
    // These values hold for every accepted row, since none of those edits touches the frame count
    // or the rate.
    EXPECT_EQ(app.get(L::loaded), 1u);
    EXPECT_EQ(app.get(L::playing), 0u);
    EXPECT_EQ(app.geti(L::volume), 100);
    // A raw track keeps its file open and holds no samples in memory: the descriptor is valid
    // while pcm and pcm_size stay zero.
    EXPECT_GE(app.geti(L::fd), 0);
    EXPECT_EQ(app.get(L::pcm), 0u);
    EXPECT_EQ(app.get(L::pcm_size), 0u);
    EXPECT_EQ(app.get(L::src_frames), 5u);
    EXPECT_EQ(app.get(L::sample_rate), 8000u);
  }
}

TEST_F(Loader, RawFileIsLeftPositionedAtItsFirstSample) {
  struct Row {
    uint32_t data_offset;
    uint32_t padding;  // bytes between header and samples
  };
  // Offsets up to 32 all mean that the samples follow the header directly. With at most 256 bytes
  // per read, 268 bytes of padding need at least two reads and 568 at least three.
  const Row rows[] = {{0, 0}, {16, 0}, {31, 0}, {32, 0}, {40, 8}, {300, 268}, {600, 568}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.data_offset);
    Bytes file = header({.data_offset = r.data_offset, .payload_size = 4});
    file.insert(file.end(), r.padding, 0xEE);
    file.insert(file.end(), {0xA1, 0xA2, 0xA3, 0xA4});
    size_t mark = trace_mark();
    ASSERT_TRUE(load_bytes(file));
    // Skipping asks for at most 256 bytes per read.
    for (const auto& t : trace_since(g, mark)) {
      if (t.nr == abi::call::read) {
        EXPECT_LE(t.slot[2], 256u);
      }
    }
    uint32_t buf = g.alloc(8);
    // Asking for eight bytes and getting four shows that exactly the samples are left: the loader
    // stopped neither early in the padding nor late.
    EXPECT_EQ(g.call_i("read", {app.get(L::fd), buf, 8}), 4);
    EXPECT_EQ(g.read(buf, 4), (Bytes{0xA1, 0xA2, 0xA3, 0xA4}));
  }
}

TEST_F(Loader, DataOffsetBeyondEndOfFileFails) {
  // 37 is one byte past the end of the file, 300 far past it. The offset 36 below is the limit
  // that is still accepted.
  for (uint32_t offset : {37u, 300u}) {
    SCOPED_TRACE(offset);
    Bytes file = header({.data_offset = offset, .payload_size = 4});
    file.insert(file.end(), 4, 0);  // 36 bytes in all
    size_t mark = trace_mark();
    EXPECT_FALSE(load_bytes(file));
    expect_nothing_held(mark);
  }
  Bytes exact = header({.data_offset = 36, .payload_size = 4});
  exact.insert(exact.end(), 4, 0);
  EXPECT_TRUE(load_bytes(exact)) << "an offset at the very end leaves an empty raw track";
}

// For a refused row decoded stays empty and is not compared.
struct CodedRow {
  const char* what;
  HeaderFields fields;
  Bytes payload;
  bool loads;
  Bytes decoded;
};

// A control byte up to 0x7F copies that many frames plus one, 0x81 to 0xFF repeats the next frame
// 257 minus the byte times, and 0x80 is skipped. In the example 0x01 copies 0x10 and 0x20, 0x80
// does nothing, and 0xFE repeats 0x7F three times: five frames.
TEST_F(Loader, RunLengthPayloads) {
  const HeaderFields mono8{.coding = 1};
  auto frames = [&](uint32_t n) {
    HeaderFields f = mono8;
    f.frames = n;
    return f;
  };
  // Counts in the control bytes are frames, not bytes. Here 0x00 copies one four-byte frame and
  // 0xFF repeats the next one twice, which makes the three frames.
  HeaderFields stereo16{.channels = 2, .bits = 16, .rate = 48000, .frames = 3, .coding = 1};
  HeaderFields upper_bits = mono8;
  upper_bits.coding = 0x21;
  const Bytes example = {0x01, 0x10, 0x20, 0x80, 0xFE, 0x7F};
  // Decoding ends once the frame count is reached, so bytes after that are ignored. A run that
  // would pass the count is refused, not cut: with four frames, the repeat of three finds room for
  // two.
  const CodedRow rows[] = {
      {"the example", mono8, example, true, {0x10, 0x20, 0x7F, 0x7F, 0x7F}},
      {"coding 0x21 is run-length", upper_bits, example, true, {0x10, 0x20, 0x7F, 0x7F, 0x7F}},
      {"example, 6 frames: input ends first", frames(6), example, false, {}},
      {"example, 4 frames: repeat overruns", frames(4), example, false, {}},
      {"bytes left over",
       mono8,
       {0x01, 0x10, 0x20, 0x80, 0xFE, 0x7F, 0x00, 0x55},
       true,
       {0x10, 0x20, 0x7F, 0x7F, 0x7F}},
      {"trailing skip byte",
       mono8,
       {0x01, 0x10, 0x20, 0x80, 0xFE, 0x7F, 0x80},
       true,
       {0x10, 0x20, 0x7F, 0x7F, 0x7F}},
      {"literal past the payload", frames(3), {0x02, 0x10, 0x20}, false, {}},
      {"repeat without its frame", frames(2), {0xFF}, false, {}},
      {"literal past the output", frames(2), {0x02, 0x10, 0x20, 0x30}, false, {}},
      {"repeat past the output", frames(3), {0xFD, 0x7F}, false, {}},
      {"only skip bytes", frames(1), {0x80, 0x80}, false, {}},
      {"128-frame repeat", frames(128), {0x81, 0x42}, true, Bytes(128, 0x42)},
      {"128-frame literal and one more", frames(129),
       [] {
         // 0x7F is the longest literal, 128 frames; the 129th frame needs a control byte of its
         // own.
         Bytes p{0x7F};
         for (int i = 0; i < 128; ++i) p.push_back(uint8_t(i));
         p.insert(p.end(), {0x00, 0xAA});
         return p;
       }(),
       true,
       [] {
         Bytes d;
         for (int i = 0; i < 128; ++i) d.push_back(uint8_t(i));
         d.push_back(0xAA);
         return d;
       }()},
      {"four-byte frames",
       stereo16,
       {0x00, 1, 2, 3, 4, 0xFF, 5, 6, 7, 8},
       true,
       {1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8}},
      {"four-byte frames, repeat short of a frame",
       stereo16,
       {0x00, 1, 2, 3, 4, 0xFF, 5, 6, 7},
       false,
       {}},
  };
  for (const CodedRow& r : rows) {
    SCOPED_TRACE(r.what);
    size_t mark = trace_mark();
    bool ok = load_bytes(daxo_file(r.fields, r.payload));
    EXPECT_EQ(ok, r.loads);
    if (!ok) {
      expect_nothing_held(mark);
      continue;
    }
    // Unlike a raw track, a coded one is decoded whole while loading, so its file is already
    // closed and the samples lie in the heap.
    EXPECT_EQ(app.geti(L::fd), -1);
    EXPECT_TRUE(open_descriptors(trace_since(g, mark)).empty()) << "coded file left open";
    EXPECT_EQ(app.pcm(), r.decoded);
    // The host checker agrees with the player.
    auto host = daxo::check_file(daxo_file(r.fields, r.payload));
    EXPECT_TRUE(host.ok) << host.reason;
    EXPECT_EQ(host.pcm, r.decoded);
  }
}

TEST_F(Loader, ExampleLength) {
  ASSERT_TRUE(load_bytes(daxo_file({.coding = 1}, {0x01, 0x10, 0x20, 0x80, 0xFE, 0x7F})));
  // Five frames at 8000 Hz become 5 x 48000 / 8000 = 30 at the output rate. That is less than a
  // millisecond, so the duration is 0.
  EXPECT_EQ(app.get(L::out_frames), 30u);
  EXPECT_EQ(app.get(L::duration_ms), 0u);
  EXPECT_EQ(app.get(L::src_frames), 5u);
  EXPECT_EQ(app.get(L::pcm_size), 5u);
}

TEST_F(Loader, LengthAtTheOutputRate) {
  struct Row {
    uint32_t rate, frames, out_frames, duration_ms;
  };
  // The output length is rounded up: one frame at 44100 Hz gives 1.09, so 2, and three at 96000 Hz
  // give 1.5, so 2. The duration is rounded down: 1234 frames at 48000 Hz last 25.7 ms, so 25.
  const Row rows[] = {
      {44100, 1, 2, 0},
      {48000, 1234, 1234, 25},
      {48000, 47, 47, 0},
      {48000, 48000, 48000, 1000},
      {8000, 5, 30, 0},
      {96000, 3, 2, 0},
      {44100, 441000, 480000, 10000},
      {0xFFFFFFFF, 1, 1, 0},
      // The longest track the 32-bit output position can count.
      {48000, 0xFFFFFFFF, 0xFFFFFFFF, 89478485},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.frames << " frames");
    // A single data byte is enough for every row, because the length of a raw track comes from the
    // header's frame count and not from the file's size.
    ASSERT_TRUE(load_bytes(daxo_file({.rate = r.rate, .frames = r.frames}, {0})));
    EXPECT_EQ(app.get(L::out_frames), r.out_frames);
    EXPECT_EQ(app.get(L::duration_ms), r.duration_ms);
  }
}

TEST_F(Loader, OverflowingSizesAreRefused) {
  struct Row {
    const char* what;
    HeaderFields fields;
    Bytes payload;
  };
  // At 8000 Hz the frame count is multiplied by six: 0x30000000 becomes 0x120000000, which no
  // longer fits 32 bits. The coded row uses 48000 Hz so that its output length does fit and only
  // the decoded size can be the reason for refusal.
  const Row rows[] = {
      // 0xFFFFFFFF frames at 47999 Hz are more than 2^32 - 1 output frames.
      {"raw, output length", {.rate = 47999, .frames = 0xFFFFFFFF}, {0}},
      {"raw, output length at 8000 Hz", {.rate = 8000, .frames = 0x30000000}, {0}},
      // 4 x 0x40000001 bytes wraps to 4, which this one-frame payload fills.
      {"coded, decoded size",
       {.channels = 2, .bits = 16, .rate = 48000, .frames = 0x40000001, .coding = 1},
       {0x00, 1, 2, 3, 4}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    size_t mark = trace_mark();
    EXPECT_FALSE(load_bytes(daxo_file(r.fields, r.payload)));
    expect_nothing_held(mark);
    EXPECT_FALSE(daxo::check_file(daxo_file(r.fields, r.payload)).ok);
  }
}

TEST_F(Loader, CodedFileMustFitTheHeap) {
  // Both blocks are held while decoding: payload + 4 and decoded + 4, each
  // rounded up to 8, may take the whole 1 MiB and no more.
  auto constant_track = [](uint32_t frames, uint32_t payload_pad) {
    // Builds a track of one constant sample from runs of at most 128 frames. Four frames give the
    // control byte 1 - 4 = -3, or 0xFD, and the sample after it.
    Bytes payload;
    for (uint32_t left = frames; left > 0;) {
      uint32_t n = std::min<uint32_t>(left, 128);
      payload.push_back(n == 1 ? 0x00 : uint8_t(1 - int(n)));
      payload.push_back(0x33);
      left -= n;
    }
    // Skip bytes make the payload longer without adding a frame, so payload size and decoded size
    // can be set separately.
    payload.insert(payload.end(), payload_pad, 0x80);
    return daxo_file({.frames = frames, .coding = 1}, payload);
  };
  // 1 MiB - 8 for the payload block leaves one 8-byte block: 4 samples.
  uint32_t payload_size = 1048576 - 8 - 4;
  Bytes fits = constant_track(4, payload_size - 2);
  Bytes too_big = constant_track(5, payload_size - 2);
  ASSERT_EQ(daxo::parse_header(fits.data()).payload_size, payload_size);
  EXPECT_TRUE(load_bytes(fits));
  EXPECT_EQ(app.pcm(), Bytes(4, 0x33));
  size_t mark = trace_mark();
  EXPECT_FALSE(load_bytes(too_big));
  expect_nothing_held(mark);

  // The declared payload size is far beyond both the heap and the two bytes present. Being
  // nonzero, it is kept by daxo_file as given.
  Bytes huge_payload = daxo_file({.frames = 1, .payload_size = 0x7FFFFFFF, .coding = 1}, {0, 1});
  mark = trace_mark();
  EXPECT_FALSE(load_bytes(huge_payload));
  expect_nothing_held(mark);
}

// audio_free closes the file once, clears the audio half to zero but for
// fd = -1, and leaves the window half; a second call does nothing.
TEST_F(Loader, ReleaseClearsTheAudioHalfOnly) {
  // Raw and coded tracks differ at release: the raw one still has a file to close, the coded one
  // gave it back while loading and must cause no close at all.
  for (uint8_t coding : {0, 1}) {
    SCOPED_TRACE(coding ? "coded" : "raw");
    ASSERT_TRUE(load_bytes(daxo_file({.coding = coding}, {0x01, 0x10, 0x20, 0x80, 0xFE, 0x7F})));
    int32_t fd = app.geti(L::fd);
    // Nonzero values are planted across the audio half, as clearing fields that were already zero
    // would show nothing.
    app.set(L::playing, 1);
    app.set(L::audio_open, 1);
    app.set(L::out_pos, 7);
    app.set(L::stream_fill, 100);
    app.set(L::phase, 123);
    app.set8(L::stream_buf + 5, 0x99);
    // The seven words at the start of the record, offsets 0 to 24, are the window half. They get
    // nonzero values so that clearing too much is noticed.
    const uint32_t window_half[] = {3, 1, 920, 920, 542, 4242, 1};
    for (uint32_t i = 0; i < 7; ++i) app.set(4 * i, window_half[i]);

    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      size_t mark = trace_mark();
      g.call("audio_free");
      auto trace = trace_since(g, mark);
      size_t closes = std::count_if(trace.begin(), trace.end(), [](const vyros::TraceRecord& t) {
        return t.nr == abi::call::close;
      });
      if (round == 0 && fd >= 0) {
        ASSERT_EQ(closes, 1u);
        EXPECT_EQ(int32_t(trace.back().slot[0]), fd);
      } else {
        EXPECT_EQ(closes, 0u);
      }
      for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(app.get(4 * i), window_half[i]) << "field " << i;
      Bytes audio_half = g.read(app.addr(L::loaded), L::record_size - L::loaded);
      Bytes expected(audio_half.size(), 0);
      // All four bytes 0xFF make the descriptor -1. Zero would not do, since it is a valid
      // descriptor number.
      for (uint32_t i = 0; i < 4; ++i) expected[L::fd - L::loaded + i] = 0xFF;
      EXPECT_EQ(audio_half, expected);
    }
  }
}

TEST_F(Loader, MissingFileFailsWithoutHoldingAnything) {
  size_t mark = trace_mark();
  EXPECT_FALSE(app.load("/no/such.daxo"));
  expect_nothing_held(mark);
  EXPECT_EQ(app.geti(L::fd), -1);
}

TEST_F(Loader, ShortReadsAreCompleted) {
  Bytes file = daxo_file({.data_offset = 40, .coding = 1}, {0x01, 0x10, 0x20, 0x80, 0xFE, 0x7F});
  // Each read hands over at most three bytes, which divides neither the 32-byte header nor the 8
  // bytes to skip, so every stage has to go on reading until it has its full count.
  ScriptedFile f{.data = file, .pieces = {3}};
  f.install(g.kernel());
  EXPECT_TRUE(app.load("/t.daxo"));
  EXPECT_EQ(app.pcm(), (Bytes{0x10, 0x20, 0x7F, 0x7F, 0x7F}));
  EXPECT_EQ(f.closes, 1);
}

TEST_F(Loader, ReadErrorsCloseTheFile) {
  // Coded file with 8 bytes to skip, read in 4-byte pieces: reads 0-7 the
  // header, 8-9 the skip, 10-11 the payload.
  Bytes file =
      daxo_file({.data_offset = 40, .coding = 1}, {0x01, 0x10, 0x20, 0x80, 0xFE, 0x7F, 0x80, 0x80});
  // Covers the first header read, one in the middle, and both reads of the skip and of the
  // payload. Whichever fails, the file must be closed exactly once and no samples held.
  for (int fail_at : {0, 5, 8, 9, 10, 11}) {
    SCOPED_TRACE(fail_at);
    // A new scripted file for each round starts the counts of reads and closes from zero.
    ScriptedFile f{.data = file, .fail_at = fail_at, .pieces = {4}};
    f.install(g.kernel());
    EXPECT_FALSE(app.load("/t.daxo"));
    EXPECT_EQ(f.closes, 1);
    EXPECT_EQ(app.get(L::pcm), 0u);
  }
}

}  // namespace
