// The player under a misbehaving kernel, staged by the fault layer: short
// and failing reads, a device that refuses for a while, the tick counter
// wrapping, the size query failing mid-run. What reaches the device is
// checked against the pump's prescribed behaviour for exactly the kernel
// results the run met, replayed from its trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include <vyros/abi.h>

#include "cli/fault_options.h"
#include "daxo.h"
#include "guest.h"
#include "services/devices.h"

namespace vyros {
namespace {

using Bytes = std::vector<uint8_t>;

struct Track {
  daxo::Format format;
  uint32_t frames;
  Bytes pcm;
  Bytes file;  // raw DAXO file: header, then pcm
};

Track make_track(daxo::Format f, uint32_t frames) {
  Track t{f, frames, {}, {}};
  uint32_t seed = 777u + f.sample_rate;
  t.pcm.resize(size_t(frames) * f.channels * (f.bits / 8));
  for (auto& b : t.pcm) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  t.file = daxo::make_file(f, t.pcm, daxo::Coding::Raw);
  return t;
}

uint32_t out_frames(const Track& t) {
  return uint32_t((uint64_t(t.frames) * 48000 + t.format.sample_rate - 1) / t.format.sample_rate);
}

bool direct_path(const daxo::Format& f) {
  return f.sample_rate == 48000 && f.channels == 2 && f.bits == 16;
}

// The results the kernel gave the pump, in call order: stream reads, and
// audio writes (115) or stream writes (118).
struct KernelResults {
  std::deque<TraceRecord> reads, writes;
};

KernelResults results_after_init(const std::vector<TraceRecord>& trace) {
  KernelResults k;
  int32_t fd = -1;
  bool started = false;
  for (const auto& r : trace) {
    if (r.nr == abi::call::open && fd < 0) fd = r.result;
    started |= r.nr == abi::call::audio_init;
    if (!started) continue;  // the loader's reads of the header
    if (r.nr == abi::call::read && int32_t(r.slot[0]) == fd) k.reads.push_back(r);
    if (r.nr == abi::call::audio_write || r.nr == abi::call::audio_stream_write)
      k.writes.push_back(r);
  }
  return k;
}

// The streaming pump at volume 100, fed the recorded kernel results: the
// frames it must have handed over. Blocks and offers count whole frames
// only, so the stream never leaves frame alignment.
class PumpReference {
 public:
  PumpReference(const Track& t, KernelResults k)
      : t_(t), k_(std::move(k)), fs_(t.format.channels * t.format.bits / 8) {}

  std::vector<int16_t> run() {
    uint32_t total = out_frames(t_);
    bool more = true;
    while (more && out_pos_ < total && !k_.writes.empty())
      more = direct_path(t_.format) ? direct_step(total) : block_step(total);
    EXPECT_TRUE(k_.writes.empty()) << k_.writes.size() << " writes the pump should not have made";
    return out_;
  }

 private:
  uint32_t unconsumed() const { return fill_ > pos_ ? fill_ - pos_ : 0; }

  void refill() {
    uint32_t keep = unconsumed();
    std::copy(buf_.begin() + pos_, buf_.begin() + pos_ + keep, buf_.begin());
    fill_ = keep;
    pos_ = 0;
    ASSERT_FALSE(k_.reads.empty()) << "the pump read more often than the trace shows";
    TraceRecord r = k_.reads.front();
    k_.reads.pop_front();
    ASSERT_EQ(r.slot[2], 32768 - fill_) << "read count";
    if (r.result <= 0) return;
    std::copy_n(t_.file.begin() + long(file_pos_), r.result, buf_.begin() + fill_);
    fill_ += uint32_t(r.result);
    file_pos_ += uint32_t(r.result);
  }

  TraceRecord next_write(uint32_t nr, uint32_t bytes) {
    TraceRecord w = k_.writes.front();
    k_.writes.pop_front();
    EXPECT_EQ(w.nr, nr);
    EXPECT_EQ(w.slot[1], bytes) << "offer at output frame " << out_pos_;
    return w;
  }

  void take_frames(const uint8_t* at, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
      auto [l, r] = frame_at(at + size_t(i) * fs_);
      out_.push_back(l);
      out_.push_back(r);
    }
  }

  std::pair<int16_t, int16_t> frame_at(const uint8_t* p) const {
    auto sample = [this, p](unsigned c) {
      if (t_.format.bits == 8) return int16_t((int(p[c]) - 128) * 256);
      return int16_t(p[2 * c] | p[2 * c + 1] << 8);
    };
    return {sample(0), sample(t_.format.channels == 2 ? 1 : 0)};
  }

  bool direct_step(uint32_t total) {
    if (unconsumed() < 4096) refill();
    uint32_t have = unconsumed() / 4 * 4;
    uint32_t offer = std::min((total - out_pos_) * 4, have);
    if (offer >= 4096) offer = offer / 4096 * 4096;
    if (offer == 0) return false;  // no bytes left: the track ends here
    TraceRecord w = next_write(118, offer);
    if (w.result <= 0) return true;
    uint32_t taken = std::min(uint32_t(w.result) * 4096, offer);
    take_frames(buf_.data() + pos_, taken / 4);
    pos_ += taken;
    out_pos_ += taken / 4;
    return true;
  }

  bool block_step(uint32_t total) {
    const uint32_t rate = t_.format.sample_rate;
    uint32_t n = std::min(total - out_pos_, 1024u);
    uint64_t q = uint64_t(out_pos_) * rate / 48000,
             last = (uint64_t(out_pos_) + n - 1) * rate / 48000;
    if (fill_ < pos_ + (last - q + 1) * fs_) refill();
    uint32_t avail = unconsumed() / fs_ * fs_;
    std::vector<int16_t> block;
    uint32_t j = 0, a = phase_;
    for (uint32_t i = 0; i < n; ++i) {
      auto [l, r] = (j + 1) * fs_ <= avail ? frame_at(buf_.data() + pos_ + j * fs_)
                                           : std::pair<int16_t, int16_t>{0, 0};
      block.push_back(l);
      block.push_back(r);
      for (a += rate; a >= 48000; a -= 48000) ++j;
    }
    if (next_write(115, n * 4).result < 0) return true;  // refused: the same block again
    out_.insert(out_.end(), block.begin(), block.end());
    pos_ += std::min(avail, j * fs_);
    phase_ = a;
    out_pos_ += n;
    return true;
  }

  const Track& t_;
  KernelResults k_;
  const uint32_t fs_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(32768);
  uint32_t fill_ = 0, pos_ = 0, phase_ = 0, out_pos_ = 0;
  size_t file_pos_ = 32;  // the header is the loader's
  std::vector<int16_t> out_;
};

struct Played {
  test::ProgramRun run;
  Devices devices;
};

Played play(const Track& t, DeviceOptions options = {}) {
  test::TempRoot root;
  root.write_file("t.daxo", t.file);
  KernelConfig config = root.config();
  config.wall_time_limit_s = 60;
  options.audio.keep_capture = true;
  Played p;
  p.run = test::run_program("view_backend_daxo", {"/t.daxo"}, config,
                            [&](Kernel& k) { p.devices = add_device_services(k, options); });
  EXPECT_EQ(p.run.outcome.stop, Stop::Exited) << p.run.outcome.message;
  EXPECT_EQ(p.run.outcome.exit_status, 0);
  return p;
}

std::vector<int16_t> prescribed(const Track& t, const Played& p) {
  return PumpReference(t, results_after_init(p.run.trace)).run();
}

const daxo::Format kBlockStereo{2, 16, 44100}, kBlockMono8{1, 8, 22050}, kDirect{2, 16, 48000};

// Without faults the reference gives exactly the clean track: it is the
// pump, not a copy of the player's output.
TEST(PumpReference, GivesTheWholeTrackForAWellBehavedKernel) {
  for (daxo::Format f : {kBlockStereo, kBlockMono8, kDirect}) {
    SCOPED_TRACE(f.sample_rate);
    Track t = make_track(f, f.sample_rate * 6 / 10);
    Played p = play(t);
    std::vector<int16_t> want = prescribed(t, p);
    ASSERT_EQ(want.size(), size_t(out_frames(t)) * 2);
    for (uint32_t k = 0; k < out_frames(t); k += 997) {
      uint32_t src = uint32_t(uint64_t(k) * f.sample_rate / 48000);
      uint32_t fs = f.channels * f.bits / 8;
      const uint8_t* at = t.pcm.data() + size_t(src) * fs;
      int16_t left = f.bits == 8 ? int16_t((at[0] - 128) * 256) : int16_t(at[0] | at[1] << 8);
      ASSERT_EQ(want[2 * k], left) << k;
    }
    EXPECT_EQ(test::first_sample_difference(p.devices.audio->captured(), want), "");
  }
}

// A device that refuses everything for a while loses nothing: the pump
// offers the same data again, and the track comes out whole, only later.
TEST(Faults, ARefusingDeviceDelaysButLosesNothing) {
  for (daxo::Format f : {kBlockStereo, kBlockMono8, kDirect}) {
    SCOPED_TRACE(f.sample_rate);
    Track t = make_track(f, f.sample_rate);
    Played clean = play(t);
    DeviceOptions o;
    o.faults.audio_refuses = TimeSpan{300000, 500000};
    Played p = play(t, o);
    EXPECT_EQ(
        test::first_sample_difference(p.devices.audio->captured(), clean.devices.audio->captured()),
        "");
    EXPECT_EQ(test::first_sample_difference(p.devices.audio->captured(), prescribed(t, p)), "");
    EXPECT_EQ(p.devices.audio->underruns(), 1u);  // the refusal really starved the device
  }
}

// A failing read leaves the buffer as it was: the block loop plays silence
// for the bytes it lacks and goes on behind; the direct path ends there.
TEST(Faults, AFailingReadMidStreamPlaysAsPrescribed) {
  for (daxo::Format f : {kBlockStereo, kBlockMono8, kDirect}) {
    SCOPED_TRACE(f.sample_rate);
    Track t = make_track(f, f.sample_rate * 2);
    DeviceOptions o;
    o.faults.read_fails_after_bytes = t.file.size() / 2;
    Played p = play(t, o);
    ASSERT_EQ(std::count_if(
                  p.run.trace.begin(), p.run.trace.end(),
                  [](const TraceRecord& r) { return r.nr == abi::call::read && r.result == -5; }),
              1);
    const auto& got = p.devices.audio->captured();
    EXPECT_EQ(test::first_sample_difference(got, prescribed(t, p)), "");
    if (direct_path(f)) {
      EXPECT_LT(got.size(), size_t(out_frames(t)) * 2);
    } else {
      EXPECT_EQ(got.size(), size_t(out_frames(t)) * 2);
    }
  }
}

// Reads of random sizes mid-file: the output stays frame-aligned. The block
// loop plays silence where a block found too few bytes and goes on behind;
// the direct path hands over every frame of the file, in order.
TEST(Faults, ShortReadsKeepTheStreamFrameAligned) {
  for (daxo::Format f : {kBlockStereo, kBlockMono8, kDirect}) {
    SCOPED_TRACE(f.sample_rate);
    Track t = make_track(f, f.sample_rate);
    DeviceOptions o;
    o.faults.short_read_seed = 2024;
    Played p = play(t, o);
    const auto reads = results_after_init(p.run.trace).reads;
    ASSERT_GT(std::count_if(reads.begin(), reads.end(),
                            [](const TraceRecord& r) {
                              return r.result > 0 && uint32_t(r.result) < r.slot[2];
                            }),
              5);
    const auto& got = p.devices.audio->captured();
    if (direct_path(f)) {
      std::vector<int16_t> whole(t.pcm.size() / 2);
      for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = int16_t(t.pcm[2 * i] | t.pcm[2 * i + 1] << 8);
      EXPECT_EQ(test::first_sample_difference(got, whole), "");
    } else {
      EXPECT_EQ(test::first_sample_difference(got, prescribed(t, p)), "");
    }
  }
}

// The tick counter wraps half a second into the track: the unsigned
// difference keeps the redraws every 100 ms, and the audio is untouched.
TEST(Faults, TickCounterWrappingMidTrackChangesNothing) {
  Track t = make_track(kBlockStereo, 44100);
  Played clean = play(t);
  DeviceOptions o;
  o.faults.ticks_start_ms = uint32_t(0x100000000ull - 500);
  Played p = play(t, o);
  auto ticks = std::find_if(p.run.trace.begin(), p.run.trace.end(), [](const TraceRecord& r) {
    return r.nr == abi::call::ticks && uint32_t(r.result) < 1000;
  });
  ASSERT_NE(ticks, p.run.trace.end()) << "the counter never wrapped";
  EXPECT_EQ(p.devices.audio->captured(), clean.devices.audio->captured());
  EXPECT_EQ(p.devices.window->frames_presented(), clean.devices.window->frames_presented());
}

// From 0.3 s the size query fails: the layout falls back to 920 x 560 on
// the next pass, while the audio plays on untouched.
TEST(Faults, SizeQueryFailingMidRunFallsBackTo920x560) {
  Track t = make_track(kBlockMono8, 22050);
  Played clean = play(t);
  DeviceOptions o;
  o.window.width = 300;
  o.window.height = 200;
  o.faults.size_query_fails_from_us = 300000;
  o.png_at = {"0.2"};
  Played p = play(t, o);
  EXPECT_EQ(p.devices.audio->captured(), clean.devices.audio->captured());
  constexpr uint32_t kFooter = 0x262626;
  std::optional<Image> before = p.devices.window->render_at(200000);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->pixel(1, 200 - 17), kFooter);  // footer strip at the bottom of 300 x 200
  const Frame* last = p.devices.window->last_frame();
  ASSERT_NE(last, nullptr);
  auto footer = std::find_if(last->requests.begin(), last->requests.end(),
                             [](const DrawRequest& r) { return r.color == kFooter; });
  ASSERT_NE(footer, last->requests.end());
  EXPECT_EQ(std::vector<int32_t>({footer->x, footer->y, footer->w, footer->h}),
            std::vector<int32_t>({0, 542, 920, 18}));
}

// The faults' options, as vyros-run takes them.
TEST(FaultOptions, ParseTheirValues) {
  auto apply = [](FaultOptions& f, const std::string& name, const std::string& v) {
    for (const auto& o : cli::fault_options(f)) {
      if (name != o.name) continue;
      try {
        o.apply(v);
        return std::string();
      } catch (const cli::UsageError& e) {
        return std::string(e.what());
      }
    }
    ADD_FAILURE() << "no option " << name;
    return std::string();
  };
  FaultOptions f;
  EXPECT_EQ(apply(f, "--fault-short-reads", "7"), "");
  EXPECT_EQ(apply(f, "--fault-read-fails-after", "65536"), "");
  EXPECT_EQ(apply(f, "--fault-audio-refuses", "1.5,500ms"), "");
  EXPECT_EQ(apply(f, "--fault-ticks-start", "4294966296"), "");
  EXPECT_EQ(apply(f, "--fault-size-fails-from", "2"), "");
  EXPECT_EQ(f.short_read_seed, 7u);
  EXPECT_EQ(f.read_fails_after_bytes, 65536u);
  ASSERT_TRUE(f.audio_refuses);
  EXPECT_EQ(f.audio_refuses->from_us, 1500000u);
  EXPECT_EQ(f.audio_refuses->length_us, 500000u);
  EXPECT_EQ(f.ticks_start_ms, 4294966296u);
  EXPECT_EQ(f.size_query_fails_from_us, 2000000u);
  for (auto [name, bad] : {std::pair{"--fault-short-reads", "x"},
                           {"--fault-ticks-start", "4294967296"},
                           {"--fault-read-fails-after", "-1"},
                           {"--fault-audio-refuses", "1.5"},
                           {"--fault-size-fails-from", "soon"}}) {
    FaultOptions g;
    EXPECT_NE(apply(g, name, bad), "") << name << " " << bad;
  }
}

// The faults reach vyros-run through the devices' table.
TEST(FaultOptions, WorkThroughVyrosRun) {
  test::TempRoot root;
  root.write_file("t.daxo", make_track(kBlockMono8, 11025).file);
  auto r = test::run_vyros_run({"--root", root.path().string(), "--fault-audio-refuses", "0.1,0.2",
                                "--fault-short-reads", "5", "--report",
                                test::guest_image_path("view_backend_daxo"), "/t.daxo"});
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("frames accepted 24000, frames played 24000, underruns 1"),
            std::string::npos)
      << r.stderr_text;
}

}  // namespace
}  // namespace vyros
