// The player's audio pump measured as pump_benchmark measures it.
#include "pump_cases.h"

#include "app_layout.h"
#include "guest.h"
#include "services/devices.h"

namespace vyros::bench {
namespace {

namespace L = app_layout;

constexpr uint64_t kPassUs = 10000;  // the player's sleep between passes

Bytes samples(const daxo::Format& f, uint32_t frames) {
  Bytes pcm;
  uint32_t seed = 1;
  for (uint32_t i = 0; i < frames * f.frame_size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    pcm.push_back(uint8_t(seed >> 16));
  }
  return pcm;
}

}  // namespace

Bytes track_file(const daxo::Format& f, double seconds, daxo::Coding coding) {
  return daxo::make_file(f, samples(f, uint32_t(f.sample_rate * seconds)), coding);
}

double pump_instructions_per_frame(const PumpCase& c, const CounterFactory& make_counter) {
  vyros::test::TempRoot root;
  root.write_file("t.daxo", track_file(c.format, 2.0, c.coding));
  vyros::KernelConfig config = root.config();
  config.count_instructions = true;
  vyros::test::Guest g("view_backend_daxo", config);
  vyros::Kernel& k = g.kernel();
  InstructionCounter count = make_counter
                                 ? make_counter(k)
                                 : InstructionCounter([&k] { return k.instructions_executed(); });
  vyros::DeviceOptions options;
  if (!c.paced) options.audio.buffer_frames = 48000 * 60;
  vyros::Devices devices = vyros::add_device_services(g.kernel(), options);
  devices.audio->init(0);

  uint32_t app = g.sym("app");
  g.set_u32(app + L::fd, 0xFFFFFFFF);
  if (g.call("audio_load", {g.str("/t.daxo")}) == 0) return -1;
  g.set_u32(app + L::playing, 1);
  g.set_u32(app + L::volume, uint32_t(c.volume));

  // Steady state: the calls before the one that ends the track (whose
  // short last piece and final refill are paid once per track), unless a
  // single call plays it all.
  uint64_t steady_instructions = 0, steady_frames = 0;
  const uint64_t start = count();
  for (int calls = 0;; ++calls) {
    uint64_t before = count();
    uint32_t from = g.u32(app + L::out_pos);
    int32_t r = g.call_i("audio_pump");
    if (r == 1) break;
    if (r < 0 || calls == 1000000) return -1;
    steady_instructions += count() - before;
    steady_frames += g.u32(app + L::out_pos) - from;
    if (c.paced) g.kernel().clock().advance_us(kPassUs);
  }
  if (steady_frames > 0) return double(steady_instructions) / double(steady_frames);
  return double(count() - start) / double(g.u32(app + L::out_pos));
}

}  // namespace vyros::bench
