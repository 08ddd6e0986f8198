// ctest-labels: guest
// A block the audio device refused is kept and offered again, not made
// again: whole runs of the player at its own rhythm against the default
// device, which refuses blocks while full, once as it plays and once with
// the kept block dropped after every refusal (each block made again, as
// when nothing was kept). The device must see the same offers, byte for
// byte and at the same moments.
#include <vyros/abi.h>

#include "player_fixture.h"
#include "services/devices.h"

namespace {

namespace abi = vyros::abi;
using namespace player_test;
using vyros::Kernel;
using vyros::SyscallArgs;

struct Offer {
  uint64_t at_us;
  int32_t result;
  Bytes bytes;
  bool operator==(const Offer&) const = default;
};

struct Played {
  std::vector<Offer> offers;
  int passes_ending_with_a_kept_block = 0;
};

struct Playback {
  daxo::Format format;
  daxo::Coding coding;
  std::string events;  // keys on the clock (vyros-run --events)
  std::optional<uint32_t> short_read_seed = std::nullopt;
};

Played play(const Playback& run, bool remake_refused) {
  TempRoot root;
  uint32_t frames = run.format.sample_rate * 3 / 2;
  root.write_file(
      "t.daxo",
      daxo::make_file(run.format, random_bytes(frames * run.format.frame_size(), 7), run.coding));
  vyros::KernelConfig config = bounded(root);
  vyros::DeviceOptions options;
  options.events =
      *vyros::parse_event_script(run.events + (run.events.empty() ? "" : ",") + "2:q", nullptr);
  options.faults.short_read_seed = run.short_read_seed;
  Played played;
  vyros::test::ProgramRun r =
      vyros::test::run_program("view_backend_daxo", {"/t.daxo"}, config, [&](Kernel& k) {
        vyros::add_device_services(k, options);
        vyros::SyscallFn write = k.handler(abi::call::audio_write)->fn,
                         sleep = k.handler(abi::call::usleep)->fn;
        k.override_call(
            abi::call::audio_write,
            [&, write](Kernel& k, const SyscallArgs& a) {
              Bytes bytes = k.memory().read(a.slot[0], a.slot[1]);
              int32_t result = write(k, a);
              played.offers.push_back({k.clock().now_us(), result, bytes});
              return result;
            },
            abi::call_name(abi::call::audio_write));
        // The sleep that ends each pass.
        k.override_call(
            abi::call::usleep,
            [&, sleep](Kernel& k, const SyscallArgs& a) {
              uint32_t kept = k.image().require_symbol("app") + L::kept_frames;
              if (k.memory().read_u32(kept) != 0) {
                ++played.passes_ending_with_a_kept_block;
                if (remake_refused) k.memory().write_u32(kept, 0);
              }
              return sleep(k, a);
            },
            abi::call_name(abi::call::usleep));
      });
  EXPECT_EQ(r.outcome.stop, vyros::Stop::Exited) << r.outcome.message;
  return played;
}

size_t refusals(const Played& p) {
  return size_t(
      std::count_if(p.offers.begin(), p.offers.end(), [](const Offer& o) { return o.result < 0; }));
}

TEST(RefusedBlock, DeviceSeesTheSameOffersAsWhenEachBlockIsMadeAgain) {
  using C = daxo::Coding;
  const Playback runs[] = {
      {{2, 16, 44100}, C::Raw, ""},
      {{2, 16, 44100}, C::Raw, "0.4:+,0.43:+,0.8:-,1.2:-,1.21:-"},           // volume changes
      {{2, 16, 44100}, C::Raw, "0.5:space,0.52:space,0.9:space,1.4:space"},  // pause, resume
      {{1, 8, 22050}, C::Raw, "0.6:-"},
      {{2, 16, 96000}, C::Raw, ""},
      {{2, 16, 44100}, C::Raw, "0.7:+", 3},                          // short reads
      {{2, 16, 44100}, C::RunLength, "0.3:+,0.9:space,0.95:space"},  // from memory
      {{2, 16, 48000}, C::Raw, "0.3:+,0.6:-"},  // block loop, then the direct path
  };
  for (const Playback& run : runs) {
    SCOPED_TRACE(std::to_string(run.format.sample_rate) + " Hz, events \"" + run.events + "\"" +
                 (run.short_read_seed ? ", short reads" : ""));
    Played kept = play(run, false), remade = play(run, true);
    ASSERT_GT(refusals(remade), 10u) << "the device must refuse blocks for the run to tell";
    EXPECT_TRUE(kept.offers == remade.offers)
        << kept.offers.size() << " offers against " << remade.offers.size();
    EXPECT_GT(kept.passes_ending_with_a_kept_block, 10)
        << "blocks must be kept for the run to tell";
  }
}

}  // namespace
