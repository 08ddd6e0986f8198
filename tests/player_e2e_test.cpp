// ctest-labels: guest
// Whole runs of view_backend_daxo in the stand-in with its audio device,
// window system and events: what reaches the device is checked frame by
// frame against a reference computed here from the source samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <vyros/abi.h>

#include "daxo.h"
#include "guest.h"
#include "services/devices.h"

namespace vyros {
namespace {

using Bytes = std::vector<uint8_t>;

// Source samples with structure and noise, and the extremes of the format
// near the start, so that a wrong frame, channel or scale shows.
Bytes source_samples(const daxo::Format& f, uint32_t frames) {
  Bytes pcm;
  uint32_t seed = 12345u + f.sample_rate + f.channels * 7u + f.bits;
  for (uint32_t i = 0; i < frames; ++i)
    for (unsigned c = 0; c < f.channels; ++c) {
      seed = seed * 1103515245u + 12345u;
      int v = int((seed >> 16) & 0xFFFF) - 32768;
      if (i < 4) v = (i + c) % 2 ? 32767 : -32768;
      if (f.bits == 8) {
        pcm.push_back(uint8_t((v >> 8) + 128));
      } else {
        pcm.push_back(uint8_t(v));
        pcm.push_back(uint8_t(uint16_t(v) >> 8));
      }
    }
  return pcm;
}

int16_t sample_at(const daxo::Format& f, const Bytes& pcm, uint32_t frame, unsigned channel) {
  unsigned c = f.channels == 1 ? 0 : channel;
  size_t at = (size_t(frame) * f.channels + c) * (f.bits / 8);
  if (f.bits == 8) return int16_t((int(pcm[at]) - 128) * 256);
  return int16_t(pcm[at] | pcm[at + 1] << 8);
}

int16_t scaled(int16_t x, int volume) {
  if (volume <= 0) return 0;
  return int16_t(std::clamp(int(x) * volume / 100, -32768, 32767));
}

struct VolumeChange {
  uint64_t from_frame;
  int volume;
};

// Output frame k takes source frame floor(k * rate / 48000), at the volume
// in force for that frame.
std::vector<int16_t> reference(const daxo::Format& f, const Bytes& pcm, uint32_t src_frames,
                               std::vector<VolumeChange> volumes = {{0, 100}}) {
  uint32_t out_frames =
      uint32_t((uint64_t(src_frames) * 48000 + f.sample_rate - 1) / f.sample_rate);
  std::vector<int16_t> out;
  size_t next = 0;
  int volume = 100;
  for (uint64_t k = 0; k < out_frames; ++k) {
    while (next < volumes.size() && volumes[next].from_frame <= k) volume = volumes[next++].volume;
    uint32_t src = uint32_t(k * f.sample_rate / 48000);
    for (unsigned c = 0; c < 2; ++c) out.push_back(scaled(sample_at(f, pcm, src, c), volume));
  }
  return out;
}

struct Played {
  test::ProgramRun run;
  Devices devices;
};

Played play(const test::TempRoot& root, const std::string& path, DeviceOptions options = {}) {
  KernelConfig config = root.config();
  config.wall_time_limit_s = 60;
  options.audio.keep_capture = true;
  Played p;
  p.run = test::run_program("view_backend_daxo", {path}, config,
                            [&](Kernel& k) { p.devices = add_device_services(k, options); });
  return p;
}

void expect_clean_exit(const Played& p) {
  EXPECT_EQ(p.run.outcome.stop, Stop::Exited) << p.run.outcome.message;
  EXPECT_EQ(p.run.outcome.exit_status, 0);
  EXPECT_EQ(p.run.stdout_text, "");
}

struct Track {
  uint8_t channels, bits;
  uint32_t rate;
  daxo::Coding coding;
  uint32_t frames;
};

std::string describe(const Track& t) {
  return std::to_string(t.bits) + "-bit " + (t.channels == 1 ? "mono " : "stereo ") +
         std::to_string(t.rate) + " Hz " + (t.coding == daxo::Coding::Raw ? "raw" : "coded");
}

TEST(PlayerRun, DeviceGetsEveryFrameOfTheTrackConverted) {
  using C = daxo::Coding;
  const Track tracks[] = {
      {2, 16, 44100, C::Raw, 33075},  // streamed in blocks, many refills
      {1, 8, 22050, C::Raw, 22050},
      {2, 8, 11025, C::Raw, 5513},
      {1, 16, 96000, C::Raw, 57601},  // skips every other frame
      {2, 8, 192000, C::Raw, 96003},
      {2, 16, 48000, C::Raw, 24007},  // straight from the file buffer
      {2, 16, 48000, C::RunLength, 24007},
      {2, 16, 50000, C::RunLength, 25001},
      {1, 8, 8000, C::RunLength, 6001},
      {1, 16, 32000, C::RunLength, 16001},
  };
  for (const auto& t : tracks) {
    SCOPED_TRACE(describe(t));
    test::TempRoot root;
    daxo::Format f{t.channels, t.bits, t.rate};
    Bytes pcm = source_samples(f, t.frames);
    root.write_file("audio/track.daxo", daxo::make_file(f, pcm, t.coding));
    Played p = play(root, "/audio/track.daxo");
    expect_clean_exit(p);
    const AudioDevice& dev = *p.devices.audio;
    EXPECT_EQ(test::first_sample_difference(dev.captured(), reference(f, pcm, t.frames)), "");
    // Played out in full before the automatic close, never running dry.
    EXPECT_EQ(dev.frames_played(), dev.frames_accepted());
    EXPECT_EQ(dev.underruns(), 0u);
    EXPECT_GT(p.devices.window->frames_presented(), 0u);
  }
}

TEST(PlayerRun, WorksWithSmallAndLargeDeviceBuffers) {
  daxo::Format f{2, 16, 44100};
  Bytes pcm = source_samples(f, 22050);
  for (uint32_t buffer_frames : {1024u, 1500u, 48000u}) {
    SCOPED_TRACE(buffer_frames);
    test::TempRoot root;
    root.write_file("t.daxo", daxo::make_file(f, pcm, daxo::Coding::Raw));
    DeviceOptions o;
    o.audio.buffer_frames = buffer_frames;
    Played p = play(root, "/t.daxo", o);
    expect_clean_exit(p);
    EXPECT_EQ(test::first_sample_difference(p.devices.audio->captured(), reference(f, pcm, 22050)),
              "");
  }
}

// Frames the device had taken when each scripted event was delivered, read
// from the trace: accepted writes add frames, successful polls deliver the
// next event of the script.
std::vector<uint64_t> frames_at_events(const std::vector<TraceRecord>& trace) {
  std::vector<uint64_t> at;
  uint64_t frames = 0;
  for (const auto& r : trace) {
    if (r.nr == abi::call::audio_write && r.result >= 0) frames += r.slot[1] / 4;
    if (r.nr == abi::call::audio_stream_write && r.result > 0)
      frames += std::min<uint64_t>(uint64_t(r.result) * 4096, r.slot[1]) / 4;
    if (r.nr == abi::call::gui_poll_event && r.result > 0) at.push_back(frames);
  }
  return at;
}

TEST(PlayerRun, VolumeKeysTakeEffectFromTheNextFrameHandedOver) {
  struct Case {
    daxo::Format format;
    daxo::Coding coding;
    const char* script;
  } cases[] = {
      // Away from 100 and back: the direct stream and the block loop take turns.
      {{2, 16, 48000}, daxo::Coding::Raw, "0.1:+,0.2:-,0.25:-,0.3:=,0.35:0x2102,0.4:_,0.45:0x2103"},
      {{1, 8, 22050},
       daxo::Coding::Raw,
       "0.05:-,0.1:-,0.15:-,0.2:-,0.25:-,0.3:-,0.35:-,0.4:-,0.45:-,0.5:-,0.55:-"},
      {{2, 16, 44100},
       daxo::Coding::RunLength,
       "0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,"
       "0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,0.1:+,"
       "0.1:+,0.1:+,0.1:+,0.1:+,0.3:-"},  // up to 400 and held there, then 390
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    test::TempRoot root;
    uint32_t frames = c.format.sample_rate * 7 / 10;
    Bytes pcm = source_samples(c.format, frames);
    root.write_file("t.daxo", daxo::make_file(c.format, pcm, c.coding));
    DeviceOptions o;
    std::string error;
    o.events = *parse_event_script(std::string(c.script) + ",2:esc", &error);
    Played p = play(root, "/t.daxo", o);
    expect_clean_exit(p);

    std::vector<uint64_t> at = frames_at_events(p.run.trace);
    ASSERT_EQ(at.size(), o.events.size());
    std::vector<VolumeChange> volumes = {{0, 100}};
    int volume = 100;
    for (size_t i = 0; i + 1 < o.events.size(); ++i) {
      char key = char(o.events[i].key & 0xFF);
      bool up = key == '+' || key == '=' || o.events[i].key == 0x2102;
      if (up && volume <= 399) volume += 10;
      if (!up && volume > 0) volume -= 10;
      volumes.push_back({at[i], volume});
    }
    // The change must land inside the track for the case to test anything.
    ASSERT_GT(at.front(), 0u);
    ASSERT_LT(at[at.size() - 2], uint64_t(frames) * 48000 / c.format.sample_rate);
    EXPECT_EQ(test::first_sample_difference(p.devices.audio->captured(),
                                            reference(c.format, pcm, frames, volumes)),
              "");
  }
}

TEST(PlayerRun, PauseAndResumeLoseNothing) {
  for (auto coding : {daxo::Coding::Raw, daxo::Coding::RunLength}) {
    for (daxo::Format f : {daxo::Format{2, 16, 48000}, daxo::Format{1, 8, 44100}}) {
      SCOPED_TRACE(describe({f.channels, f.bits, f.sample_rate, coding, 0}));
      test::TempRoot root;
      uint32_t frames = f.sample_rate / 2;
      Bytes pcm = source_samples(f, frames);
      root.write_file("t.daxo", daxo::make_file(f, pcm, coding));
      DeviceOptions o;
      o.events = *parse_event_script("0.1:space,0.3:space,0.35:space,0.36:space,2:esc", nullptr);
      Played p = play(root, "/t.daxo", o);
      expect_clean_exit(p);
      const AudioDevice& dev = *p.devices.audio;
      EXPECT_EQ(test::first_sample_difference(dev.captured(), reference(f, pcm, frames)), "");
      // Two pauses, the end of the track and the shutdown stop the device.
      EXPECT_EQ(dev.stops(), 4u);
      EXPECT_EQ(dev.underruns(), 0u);
      // The pauses really held the output back: the last write came later.
      const auto& trace = p.run.trace;
      auto last_write = std::find_if(trace.rbegin(), trace.rend(), [](const TraceRecord& r) {
        return (r.nr == abi::call::audio_write || r.nr == abi::call::audio_stream_write) &&
               r.result > 0;
      });
      ASSERT_NE(last_write, trace.rend());
      uint64_t silent_us = last_write->time_us;
      // Unpaused, it comes one device buffer (85 ms) before the track's end.
      EXPECT_GT(silent_us, uint64_t(frames) * 1000000 / f.sample_rate);
    }
  }
}

TEST(PlayerRun, ClosesByItselfOnlyWhenTheTrackHasPlayedOut) {
  test::TempRoot root;
  daxo::Format f{2, 16, 44100};
  root.write_file("t.daxo", daxo::make_file(f, source_samples(f, 4410), daxo::Coding::Raw));
  Played p = play(root, "/t.daxo");
  expect_clean_exit(p);
  // The one event was the close, delivered after the last stop had let
  // the queue play out.
  std::vector<TraceRecord> polls, stops;
  for (const auto& r : p.run.trace) {
    if (r.nr == abi::call::gui_poll_event && r.result > 0) polls.push_back(r);
    if (r.nr == abi::call::audio_stop) stops.push_back(r);
  }
  ASSERT_EQ(polls.size(), 1u);
  ASSERT_EQ(stops.size(), 2u);  // end of track, then shutdown
  EXPECT_LT(stops[0].seq, polls[0].seq);
  EXPECT_GE(polls[0].time_us, 100000u);  // 4800 frames take 100 ms
  EXPECT_EQ(p.devices.audio->frames_played(), 4800u);
}

TEST(PlayerRun, DeviceAndWindowFailuresEndTheRunWithTheirMessages) {
  test::TempRoot root;
  daxo::Format f{1, 8, 8000};
  root.write_file("t.daxo", daxo::make_file(f, source_samples(f, 800), daxo::Coding::Raw));
  struct Case {
    void (*configure)(DeviceOptions&);
    const char* message;
  } cases[] = {
      {[](DeviceOptions& o) { o.audio.present = false; },
       "view_backend_daxo: no audio hardware detected\n"},
      {[](DeviceOptions& o) { o.audio.init_fails = true; },
       "view_backend_daxo: failed to initialize audio hardware\n"},
  };
  for (const auto& c : cases) {
    DeviceOptions o;
    c.configure(o);
    Played p = play(root, "/t.daxo", o);
    EXPECT_EQ(p.run.outcome.exit_status, 1);
    EXPECT_EQ(p.run.stdout_text, c.message);
    EXPECT_TRUE(p.devices.audio->captured().empty());
    EXPECT_FALSE(p.devices.window->created());
  }
}

TEST(PlayerRun, FailingOrEmptySizeQueryLaysOutAt920x560) {
  test::TempRoot root;
  daxo::Format f{1, 8, 8000};
  root.write_file("t.daxo", daxo::make_file(f, source_samples(f, 800), daxo::Coding::Raw));
  for (auto query : {WindowConfig::SizeQuery::Fails, WindowConfig::SizeQuery::Zero}) {
    DeviceOptions o;
    o.window = WindowConfig{300, 200, query};
    Played p = play(root, "/t.daxo", o);
    expect_clean_exit(p);
    const Frame* last = p.devices.window->last_frame();
    ASSERT_NE(last, nullptr);
    const auto& requests = last->requests;
    auto footer_at = std::find_if(requests.begin(), requests.end(),
                                  [](const DrawRequest& r) { return r.color == 0x262626; });
    ASSERT_NE(footer_at, requests.end());
    const DrawRequest& footer = *footer_at;
    EXPECT_EQ(footer.kind, DrawRequest::Kind::FillRect);
    EXPECT_EQ(std::vector<int32_t>({footer.x, footer.y, footer.w, footer.h}),
              std::vector<int32_t>({0, 542, 920, 18}));
  }
}

// The window half way through a short track, against a stored image made
// from a reviewed run. Set VYROS_UPDATE_REFERENCE=1 to write it anew.
TEST(PlayerRun, WindowMatchesTheReferenceImage) {
  test::TempRoot root;
  daxo::Format f{2, 16, 44100};
  root.write_file("audio/track.daxo",
                  daxo::make_file(f, source_samples(f, 44100), daxo::Coding::Raw));
  DeviceOptions o;
  o.events = *parse_event_script("0.45:+,0.5:space,0.7:esc", nullptr);
  o.png_at = {"0.6"};
  Played p = play(root, "/audio/track.daxo", o);
  expect_clean_exit(p);
  std::optional<Image> at = p.devices.window->render_at(600000);
  ASSERT_TRUE(at);
  const Image& shown = *at;

  auto reference_path =
      std::filesystem::path(__FILE__).parent_path() / "data" / "window_reference.png";
  std::string error;
  if (const char* update = std::getenv("VYROS_UPDATE_REFERENCE"); update && *update == '1') {
    std::filesystem::create_directories(reference_path.parent_path());
    ASSERT_TRUE(write_png(shown, reference_path.string(), &error)) << error;
  }
  auto stored = read_png(reference_path.string(), &error);
  ASSERT_TRUE(stored) << error;
  ASSERT_EQ(stored->width, shown.width);
  ASSERT_EQ(stored->height, shown.height);
  size_t differing = 0;
  for (size_t i = 0; i < shown.rgb.size(); ++i)
    differing += std::abs(int(shown.rgb[i]) - int(stored->rgb[i])) > 2;
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace vyros
