// Fuzz target: the player's loader (audio_load) on a fuzzed file, then a
// few calls of the audio pump. Oracles: no fault and no hang; after a
// refusal nothing is left open and no samples are held; the host's checker
// (daxo::check_file) agrees on accepting the file, on every field the
// loader sets and on the decoded samples; and what the pump hands the
// device is those samples converted to the device's format.
#include <algorithm>

#include "app_layout.h"
#include "as_played.h"
#include "daxo.h"
#include "guest_fuzzer.h"
#include "scripted_kernel.h"

using namespace vyros::fuzz;
using vyros::test::ScriptedFile;
namespace L = app_layout;

namespace {

constexpr int kPumpCalls = 3;
constexpr int kBlocksPerCall = 1;

// A device with room for one block a pump call, keeping every byte it
// takes; an audio write of part of a frame or over the limit is a finding.
vyros::test::ScriptedAudio one_block_device() {
  vyros::test::ScriptedAudio device;
  device.room_blocks = kBlocksPerCall;
  device.units_per_write = 1;
  device.stray = vyros::test::StrayBytes::Kept;
  device.on_unlawful_write = [](uint32_t bytes) {
    finding("audio write of " + std::to_string(bytes) + " bytes");
  };
  return device;
}

// The input is the file behind every open, read whole.
struct Target {
  vyros::test::ScriptedKernel scripted;
  uint32_t app = 0, path = 0;
  GuestFuzzer g{"view_backend_daxo", [this](GuestFuzzer& f) {
                  scripted.install(f.kernel());
                  app = f.sym("app");
                  path = f.scratch(16);
                  f.write(path, "/f.daxo", 8);
                  uint32_t no_fd = 0xFFFFFFFF;  // as main leaves it before loading
                  f.write(app + L::fd, &no_fd, 4);
                }};
  const std::vector<uint8_t>& played() const { return scripted.audio.played; }
  uint32_t field(uint32_t off) const { return g.u32(app + off); }
  uint8_t field8(uint32_t off) const { return g.read(app + off, 1)[0]; }
  void set(uint32_t off, uint32_t v) { g.write(app + off, &v, 4); }
};

void expect(bool ok, const std::string& what) {
  if (!ok) finding(what);
}

void expect_field(const char* name, uint32_t got, uint32_t host) {
  expect(got == host, std::string(name) + ": loader " + std::to_string(got) + ", checker " +
                          std::to_string(host));
}

// Output frames whose source frame the file holds: the pump's output must
// be the samples converted, frame by frame.
void check_pump_output(Target& t, const daxo::LoadResult& host) {
  t.set(L::playing, 1);
  t.set(L::volume, 100);
  for (int i = 0; i < kPumpCalls; ++i) {
    t.scripted.audio.new_turn();
    if (int32_t(t.g.call("audio_pump", {})) != 0) break;
  }
  expect(t.played().size() % 4 == 0, "the pump handed over part of a frame");
  expect(t.played().size() / 4 <= host.out_frames,
         "the pump handed over more frames than the track has");
  if (host.pcm.empty()) return;
  // Only the blocks the pump could have reached are converted: a header
  // may claim hours of audio. Whole blocks keep the stream's refills as
  // they are for the full track.
  daxo::LoadResult reached = host;
  uint64_t played_frames = t.played().size() / 4;
  uint64_t blocks =
      std::max<uint64_t>(1, (played_frames + daxo::kBlockFrames - 1) / daxo::kBlockFrames);
  reached.out_frames = uint32_t(std::min<uint64_t>(host.out_frames, blocks * daxo::kBlockFrames));
  std::vector<int16_t> samples = daxo::as_played(reached, 100);
  std::vector<uint8_t> converted(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    converted[2 * i] = uint8_t(samples[i]);
    converted[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
  }
  uint64_t source_frames = host.pcm.size() / host.format.frame_size();
  size_t covered = size_t((source_frames * daxo::kOutputRate + host.format.sample_rate - 1) /
                          host.format.sample_rate);
  size_t n = std::min({t.played().size(), converted.size(), covered * 4});
  for (size_t i = 0; i < n; ++i)
    if (t.played()[i] != converted[i])
      finding("pump output frame " + std::to_string(i / 4) + " differs from the converted samples");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target t;
  t.g.restore();
  t.scripted.file = ScriptedFile{.data = {data, data + size}};
  t.scripted.audio = one_block_device();
  bool loaded = t.g.call("audio_load", {t.path}) != 0;
  daxo::LoadResult host = daxo::check_file(t.scripted.file.data);
  expect(loaded == host.ok, std::string("loader ") + (loaded ? "accepts" : "refuses") +
                                " the file, checker " +
                                (host.ok ? "accepts it" : "says: " + host.reason));
  if (!loaded) {
    expect(t.scripted.file.open_count() == 0, "a refused file was left open");
    expect(t.field(L::pcm) == 0, "samples are held after a refusal");
    return 0;
  }
  expect_field("sample rate", t.field(L::sample_rate), host.format.sample_rate);
  expect_field("channels", t.field8(L::channels), host.format.channels);
  expect_field("bits", t.field8(L::bits), host.format.bits);
  expect_field("source frames", t.field(L::src_frames), host.src_frames);
  expect_field("output frames", t.field(L::out_frames), host.out_frames);
  expect_field("duration", t.field(L::duration_ms), host.duration_ms);
  if (host.raw) {
    expect(t.scripted.file.open_count() == 1 && int32_t(t.field(L::fd)) == ScriptedFile::kFd,
           "a raw file is not kept open for streaming");
  } else {
    expect(t.scripted.file.open_count() == 0 && int32_t(t.field(L::fd)) == -1,
           "a coded file was left open");
    expect(t.g.read(t.field(L::pcm), t.field(L::pcm_size)) == host.pcm,
           "decoded samples differ from the checker's");
  }
  check_pump_output(t, host);
  return 0;
}
