// The stand-in's audio device: what 115 and 118 accept and refuse, stop and
// resume, play-out on the clock, underruns, capture and the WAV file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "guest.h"
#include "services/audio.h"

namespace vyros {
namespace {

using State = AudioDevice::State;

// Time for n frames to play out at 48000 Hz, rounded up to whole microseconds.
uint64_t us_for(uint64_t frames) { return (frames * 1000000 + 47999) / 48000; }

// n frames whose samples count up from `first` (left) and down (right).
std::vector<uint8_t> frames_bytes(uint32_t n, int16_t first = 0) {
  std::vector<uint8_t> b;
  for (uint32_t i = 0; i < n; ++i) {
    int16_t l = int16_t(first + i), r = int16_t(-first - int(i) - 1);
    for (int16_t s : {l, r}) {
      b.push_back(uint8_t(s));
      b.push_back(uint8_t(uint16_t(s) >> 8));
    }
  }
  return b;
}

AudioConfig capturing(uint32_t buffer_frames) {
  AudioConfig c;
  c.buffer_frames = buffer_frames;
  c.keep_capture = true;
  return c;
}

AudioDevice open_device(uint32_t buffer_frames = 4096) {
  AudioDevice d(capturing(buffer_frames));
  EXPECT_EQ(d.init(0), 0);
  return d;
}

TEST(AudioDevice, ProbeAndInitFollowTheOptions) {
  struct Case {
    AudioConfig config;
    bool probe_ok, init_ok;
  } cases[] = {
      {{4096, true, false}, true, true},
      {{4096, false, false}, false, false},
      {{4096, true, true}, true, false},
  };
  for (const auto& c : cases) {
    AudioDevice d(c.config);
    EXPECT_EQ(d.probe() == 0, c.probe_ok);
    EXPECT_EQ(d.init(0) == 0, c.init_ok);
    // Without a successful init every write fails and nothing is kept.
    if (!c.init_ok) {
      auto chunk = frames_bytes(4);
      EXPECT_LT(d.write(0, chunk.data(), 16), 0);
      EXPECT_LT(d.stream_write(0, chunk.data(), 16), 0);
      EXPECT_TRUE(d.captured().empty());
    }
  }
}

TEST(AudioDevice, WriteTakesWholeChunksUntilFullThenRefusesAtOnce) {
  AudioDevice d = open_device(4096);
  auto chunk = frames_bytes(1024);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.write(0, chunk.data(), 4096), 4096) << i;
  EXPECT_EQ(d.free_frames(), 0u);
  EXPECT_LT(d.write(0, chunk.data(), 4096), 0);
  EXPECT_LT(d.write(0, chunk.data(), 4), 0);  // not even one frame fits
  EXPECT_EQ(d.frames_accepted(), 4096u);

  // After 1023 frames have played the chunk still does not fit; at 1024 it does.
  EXPECT_LT(d.write(us_for(1023) - 1, chunk.data(), 4096), 0);
  EXPECT_EQ(d.write(us_for(1024), chunk.data(), 4096), 4096);
  EXPECT_EQ(d.frames_accepted(), 5u * 1024);
}

TEST(AudioDevice, WriteRefusesSizesItCannotTake) {
  AudioDevice d = open_device();
  auto bytes = frames_bytes(1025);
  EXPECT_EQ(d.write(0, bytes.data(), 0), 0);
  EXPECT_EQ(d.write(0, bytes.data(), 4100), kAudioBadSize);  // more than 1024 frames
  EXPECT_EQ(d.write(0, bytes.data(), 6), kAudioBadSize);     // not whole frames
  EXPECT_EQ(d.frames_accepted(), 0u);
}

TEST(AudioDevice, StreamWriteTakesWholeUnitsAndAFittingShortPiece) {
  struct Case {
    uint32_t queued_before;  // frames already in the 4096-frame buffer
    uint32_t kept;           // bytes of a frame begun by an earlier stream write
    uint32_t bytes;
    int32_t result;
    uint32_t frames_taken;
  } cases[] = {
      {0, 0, 32768, 4, 4096},  // only four units fit
      {0, 0, 8192, 2, 2048},
      {0, 0, 808, 1, 202},           // a short piece alone
      {0, 0, 9000, 3, 2250},         // two units and the short piece
      {0, 0, 16384 + 808, 4, 4096},  // units fill it: the piece stays out
      {3072, 0, 8192, 1, 1024},
      {3072, 0, 4096 + 808, 1, 1024},
      {3500, 0, 4096, 0, 0},        // 596 frames free: no unit fits
      {3500, 0, 2384, 1, 596},      // a short piece that just fits
      {3500, 0, 2388, 0, 0},        // one frame too many
      {3500, 0, 2386, 1, 596},      // 596 frames and two bytes kept
      {3500, 0, 4096 + 808, 0, 0},  // the piece would fit, but not the unit before it
      {4096, 0, 808, 0, 0},
      {0, 0, 0, 0, 0},
      // Kept bytes and the offer's first bytes make one frame.
      {0, 3, 4097, 2, 1025},
      {0, 2, 6, 1, 2},
      {3500, 2, 2382, 1, 596},
      {3500, 2, 2386, 0, 0},     // completes 597 frames
      {3072, 1, 4096, 1, 1024},  // a unit completes 1024 frames, and 1 byte stays
      {4096, 1, 2, 1, 0},        // completes none: taken with the buffer full
      {4096, 2, 2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.queued_before << " queued, " << c.kept << " kept, " << c.bytes << " bytes");
    AudioDevice d = open_device(4096);
    auto fill = frames_bytes(1024);
    for (uint32_t left = c.queued_before; left > 0;) {
      uint32_t n = std::min(left, 1024u);
      ASSERT_GE(d.write(0, fill.data(), n * 4), 0);
      left -= n;
    }
    auto data = frames_bytes(c.bytes / 4 + 2, 1000);
    if (c.kept > 0) {
      ASSERT_EQ(d.stream_write(0, data.data(), c.kept), 1);
    }
    EXPECT_EQ(d.stream_write(0, data.data() + c.kept, c.bytes), c.result);
    EXPECT_EQ(d.frames_accepted(), c.queued_before + c.frames_taken);
    // What was taken is the front of the offer, in order.
    const auto& cap = d.captured();
    for (uint32_t i = 0; i < c.frames_taken; ++i)
      ASSERT_EQ(cap[2 * (c.queued_before + i)], int16_t(1000 + i)) << i;
  }
}

// A guest streaming a file in pieces that end inside frames, taking from
// each result what it says was taken: the device plays each byte once, in
// order, while refusals and play-out come and go.
TEST(AudioDevice, StreamWritesInSplitPiecesPlayEachByteOnceInOrder) {
  const std::vector<uint32_t> patterns[] = {{1906},   {3}, {4097}, {1, 4095}, {4096 * 3 + 2, 1},
                                            {6, 8193}};
  const uint32_t frames = 6000;
  auto data = frames_bytes(frames, -3000);
  for (const auto& pieces : patterns) {
    SCOPED_TRACE(testing::Message()
                 << "pieces of " << pieces[0] << (pieces.size() > 1 ? ", ..." : ""));
    AudioDevice d = open_device(2048);
    uint64_t now = 0;
    for (uint32_t at = 0, call = 0; at < data.size(); ++call, now += 5000) {
      ASSERT_LT(call, 100000u);
      uint32_t offer = std::min<uint32_t>(pieces[call % pieces.size()], uint32_t(data.size()) - at);
      int32_t units = d.stream_write(now, data.data() + at, offer);
      if (units > 0) at += std::min<uint32_t>(uint32_t(units) * 4096, offer);
    }
    std::vector<int16_t> want(frames * 2);
    for (size_t i = 0; i < want.size(); ++i) want[i] = int16_t(data[2 * i] | data[2 * i + 1] << 8);
    EXPECT_EQ(test::first_sample_difference(d.captured(), want), "");
  }
}

// Kept bytes wait for the next stream write across audio writes and a stop.
TEST(AudioDevice, KeptBytesJoinTheNextStreamWriteWhateverComesBetween) {
  AudioDevice d = open_device(4096);
  auto stream = frames_bytes(3, 100), chunk = frames_bytes(1, -7);
  EXPECT_EQ(d.stream_write(0, stream.data(), 6), 1);
  EXPECT_EQ(d.write(0, chunk.data(), 4), 4);
  d.stop(0);
  EXPECT_EQ(d.stream_write(1000000, stream.data() + 6, 6), 1);
  std::vector<int16_t> want = {100, -101, -7, 6, 101, -102, 102, -103};
  EXPECT_EQ(d.captured(), want);
}

// Bytes kept from a frame the process never finished end with its use of
// the device: the next process to open it starts on a whole frame, its own.
TEST(AudioDevice, CloseDropsTheUnfinishedFrameOfTheProcess) {
  AudioDevice d = open_device(4096);
  auto first = frames_bytes(2, 100), next = frames_bytes(2, -50);
  EXPECT_EQ(d.stream_write(0, first.data(), 6), 1);  // a frame and half of one
  d.close(0);
  EXPECT_EQ(d.init(1000), 0);
  EXPECT_EQ(d.stream_write(1000, next.data(), 8), 1);
  std::vector<int16_t> want = {100, -101, -50, 49, -49, 48};
  EXPECT_EQ(d.captured(), want);
}

TEST(AudioDevice, PlaysOutAt48000FramesPerSecondOfTheClock) {
  AudioDevice d = open_device(4096);
  auto chunk = frames_bytes(1024);
  for (int i = 0; i < 4; ++i) d.write(0, chunk.data(), 4096);
  struct Point {
    uint64_t at_us;
    uint64_t played;
  } points[] = {{0, 0}, {10000, 480}, {20833, 999}, {us_for(1000), 1000}, {85333, 4095}};
  for (const auto& p : points) {
    d.update(p.at_us);
    EXPECT_EQ(d.frames_played(), p.played) << p.at_us;
    EXPECT_EQ(d.queued_frames(), 4096 - p.played) << p.at_us;
  }
  EXPECT_EQ(d.underruns(), 0u);
}

TEST(AudioDevice, StopPlaysOutTheQueueThenIdlesAndTheNextWriteResumes) {
  AudioDevice d = open_device(4096);
  auto chunk = frames_bytes(1024);
  d.write(0, chunk.data(), 4096);
  d.write(0, chunk.data(), 4096);
  d.stop(0);
  EXPECT_EQ(d.state(), State::Draining);
  d.update(us_for(1000));
  EXPECT_EQ(d.frames_played(), 1000u);  // the queue keeps playing after a stop
  d.update(1000000);
  EXPECT_EQ(d.state(), State::Idle);
  EXPECT_EQ(d.frames_played(), 2048u);
  EXPECT_EQ(d.underruns(), 0u);  // idling after a stop is no underrun

  // No new init: the next write starts play-out again, from its own time.
  EXPECT_EQ(d.write(2000000, chunk.data(), 4096), 4096);
  EXPECT_EQ(d.state(), State::Playing);
  d.update(2000000 + us_for(512));
  EXPECT_EQ(d.frames_played(), 2048u + 512);
  EXPECT_EQ(d.frames_accepted(), 3072u);
}

TEST(AudioDevice, WriteWhileDrainingContinuesWithoutAGap) {
  AudioDevice d = open_device(4096);
  auto chunk = frames_bytes(1024);
  d.write(0, chunk.data(), 4096);
  d.stop(0);
  d.write(us_for(500), chunk.data(), 4096);  // resumed before the queue ran dry
  EXPECT_EQ(d.state(), State::Playing);
  d.update(us_for(2048));
  EXPECT_EQ(d.frames_played(), 2048u);
  EXPECT_EQ(d.underruns(), 0u);
}

TEST(AudioDevice, CountsEachDrySpellWhileStartedAsOneUnderrun) {
  AudioDevice d = open_device(4096);
  auto chunk = frames_bytes(1024);
  d.write(0, chunk.data(), 4096);
  d.update(us_for(1024));  // exactly played out, a write could still follow
  EXPECT_EQ(d.underruns(), 0u);
  d.update(30000);
  EXPECT_EQ(d.underruns(), 1u);
  EXPECT_EQ(d.state(), State::Starved);
  d.update(40000);
  EXPECT_EQ(d.underruns(), 1u);  // the same dry spell
  EXPECT_EQ(d.frames_played(), 1024u);

  d.write(50000, chunk.data(), 4096);
  d.update(50000 + us_for(1024) + 1000);
  EXPECT_EQ(d.underruns(), 2u);
  EXPECT_EQ(d.frames_played(), 2048u);

  // A refill in time, with a stop at the end, is no underrun.
  d.write(200000, chunk.data(), 4096);
  d.write(200000 + us_for(1000), chunk.data(), 4096);
  d.stop(200000 + us_for(1000));
  d.update(1000000);
  EXPECT_EQ(d.underruns(), 2u);
  EXPECT_EQ(d.state(), State::Idle);
}

// A play-out whose frames leave when the test takes them, as a host
// device's callback takes them: the state machine every back end shares.
class TakenPlayout : public AudioPlayout {
 public:
  explicit TakenPlayout(uint32_t ring_frames) : AudioPlayout(ring_frames) {}
  void update(uint64_t) override {}
  std::vector<uint8_t> take(uint32_t frames) {
    std::vector<uint8_t> out(size_t(frames) * 4, 0xAA);
    leave(out.data(), frames);
    return out;
  }
};

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(AudioPlayout, HandsOutTheQueuedBytesInOrderAcrossTheRingsEndThenSilence) {
  TakenPlayout p(1000);
  auto a = frames_bytes(700, 1), b = frames_bytes(600, 2000);
  auto part = [](const std::vector<uint8_t>& v, size_t from, size_t to) {
    return std::vector<uint8_t>(v.begin() + long(from * 4), v.begin() + long(to * 4));
  };
  p.queue(0, a.data(), 700);
  EXPECT_EQ(p.take(500), part(a, 0, 500));
  p.queue(0, b.data(), 600);  // 800 queued, across the end of the 1000-frame ring
  EXPECT_EQ(p.queued_frames(), 800u);
  EXPECT_EQ(p.take(900), joined({part(a, 500, 700), b, std::vector<uint8_t>(400, 0)}));
  EXPECT_EQ(p.state(), State::Starved);
  EXPECT_EQ(p.underruns(), 1u);
  EXPECT_EQ(p.frames_played(), 1300u);
  EXPECT_EQ(p.take(10), std::vector<uint8_t>(40, 0));
  EXPECT_EQ(p.underruns(), 1u);  // the same dry spell

  // Stopped while it plays: the rest plays out, then it idles, no underrun.
  p.queue(0, a.data(), 100);
  p.stop();
  EXPECT_EQ(p.state(), State::Draining);
  EXPECT_EQ(p.take(150), joined({part(a, 0, 100), std::vector<uint8_t>(200, 0)}));
  EXPECT_EQ(p.state(), State::Idle);
  EXPECT_EQ(p.underruns(), 1u);
  EXPECT_EQ(p.frames_played(), 1400u);
}

TEST(AudioDevice, CapturesEveryAcceptedFrameInOrderAcrossBothCalls) {
  AudioDevice d = open_device(8192);
  auto a = frames_bytes(3, -32768), b = frames_bytes(1024, 100), c = frames_bytes(2, 32766);
  EXPECT_GE(d.write(0, a.data(), 12), 0);
  EXPECT_EQ(d.stream_write(0, b.data(), 4096), 1);
  EXPECT_LT(d.write(0, b.data(), 4096 + 4), 0);  // refused: not captured
  EXPECT_GE(d.write(0, c.data(), 8), 0);
  std::vector<int16_t> expected;
  for (auto* chunk : {&a, &b, &c})
    for (size_t i = 0; i < chunk->size(); i += 2)
      expected.push_back(int16_t((*chunk)[i] | (*chunk)[i + 1] << 8));
  EXPECT_EQ(d.captured(), expected);
  EXPECT_EQ(d.captured()[0], -32768);
  EXPECT_EQ(d.captured().back(), -32768);  // right sample of the frame 32767
}

// The WAV file is written as frames are accepted; it appears under its
// name only once complete, and without keep_capture nothing stays in memory.
TEST(AudioDevice, StreamsAcceptedFramesIntoAWavThatAppearsWhenComplete) {
  test::TempRoot dir;
  std::string path = (dir.path() / "out.wav").string();
  AudioDevice d(AudioConfig{8192});
  d.init(0);
  d.record_wav(path);
  auto data = frames_bytes(1024, -500);
  d.write(0, data.data(), 4096);
  EXPECT_LT(d.write(0, data.data(), 4096 + 4), 0);  // refused: not recorded
  d.stream_write(0, data.data(), 400);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::string error;
  ASSERT_TRUE(d.finish_wav(&error)) << error;
  EXPECT_TRUE(d.captured().empty());
  EXPECT_EQ(d.frames_accepted(), 1124u);

  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);  // RF64 kept only past 4 GiB
  ASSERT_EQ(info.frames, 1124);
  std::vector<int16_t> back(1124 * 2);
  EXPECT_EQ(sf_readf_short(f, back.data(), 1124), 1124);
  sf_close(f);
  std::vector<int16_t> want;
  for (size_t i = 0; i + 1 < data.size() && want.size() < 1124 * 2; i += 2)
    want.push_back(int16_t(data[i] | data[i + 1] << 8));
  want.insert(want.end(), want.begin(), want.begin() + 100 * 2);
  EXPECT_EQ(back, want);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AudioDevice, AWavThatCannotBeWrittenFailsAndLeavesNothing) {
  test::TempRoot dir;
  auto chunk = frames_bytes(1024);
  for (std::string path :
       {(dir.path() / "no/such/folder/x.wav").string(), std::string("/dev/full")}) {
    SCOPED_TRACE(path);
    AudioDevice d(AudioConfig{8192});
    d.init(0);
    d.record_wav(path);
    d.write(0, chunk.data(), 4096);
    std::string error;
    EXPECT_FALSE(d.finish_wav(&error));
    EXPECT_NE(error.find("cannot write " + path), std::string::npos) << error;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Through the calls, with guest memory behind the pointers.
class AudioCalls : public testing::Test {
 protected:
  test::Guest g{"runtime_test_image"};
  std::shared_ptr<AudioDevice> device = std::make_shared<AudioDevice>(capturing(2048));
  AudioService service{device};

  int32_t call(uint32_t nr, uint32_t a = 0, uint32_t b = 0) { return g.serve(service, nr, {a, b}); }
};

TEST_F(AudioCalls, ReadTheGuestBytesAndRefuseBadPointers) {
  EXPECT_EQ(call(113), 0);
  EXPECT_LT(call(115, g.bytes(frames_bytes(4)), 16), 0);  // before init
  EXPECT_EQ(call(114), 0);
  uint32_t chunk = g.bytes(frames_bytes(1024, 7));
  EXPECT_EQ(call(115, chunk, 4096), 4096);
  EXPECT_EQ(call(115, 0, 16), kEFAULT);
  // The block runs into the guard page after the scratch memory.
  uint32_t tail = g.alloc(4096) + 4096 - 8;
  EXPECT_EQ(call(115, tail, 16), kEFAULT);
  EXPECT_EQ(call(118, tail, 16), kEFAULT);
  EXPECT_EQ(device->frames_accepted(), 1024u);
  EXPECT_EQ(device->captured()[0], 7);

  // The stream write reads only what can fit: an offer whose unused end
  // lies in the guard page still gives the units that fit.
  uint32_t big = g.alloc(8192);
  EXPECT_EQ(call(118, big, 8192 + 4096), 1);
  EXPECT_EQ(call(118, big, 8192), 0);  // full now
  EXPECT_EQ(call(116), 0);
  EXPECT_EQ(device->stops(), 1u);
}

// With the buffer all but full, the call takes what the device takes: a
// piece ending inside a frame, then bytes that complete no frame.
TEST_F(AudioCalls, StreamWriteTakesWhatTheDeviceTakes) {
  EXPECT_EQ(call(114), 0);
  uint32_t chunk = g.bytes(frames_bytes(1024, 7));
  EXPECT_EQ(call(115, chunk, 4096), 4096);
  EXPECT_EQ(call(115, chunk, 4088), 4088);       // 2 frames left
  uint32_t data = g.bytes(frames_bytes(4, 50));  // its end is the guard page
  EXPECT_EQ(call(118, data, 16), 0);             // 4 frames: too many
  EXPECT_EQ(call(118, data, 10), 1);             // 2 frames, 2 bytes kept
  EXPECT_EQ(call(118, data + 10, 2), 0);         // would complete a frame
  EXPECT_EQ(call(118, data + 10, 1), 1);         // completes none
  EXPECT_EQ(device->frames_accepted(), 2048u);
  const auto& cap = device->captured();
  EXPECT_EQ(std::vector<int16_t>(cap.end() - 4, cap.end()),
            (std::vector<int16_t>{50, -51, 51, -52}));
}

}  // namespace
}  // namespace vyros
