#include "services/faults.h"

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>

#include <vyros/abi.h>

#include "core/kernel.h"
#include "services/audio.h"
#include "services/files.h"
#include "services/window.h"

namespace vyros {
namespace {

// The handler serving nr now, which a fault wraps.
SyscallEntry current(const Kernel& k, uint32_t nr) {
  const SyscallEntry* e = k.handler(nr);
  if (!e)
    throw std::logic_error("a fault wraps call " + std::to_string(nr) + ", which nothing serves");
  return *e;
}

// Replaces call nr with wrap(inner handler), keeping its name in the trace.
template <class Wrap> void wrap_call(Kernel& k, uint32_t nr, Wrap wrap) {
  SyscallEntry inner = current(k, nr);
  k.override_call(nr, wrap(inner.fn), inner.name);
}

// A read of a descriptor that is not the console's.
bool is_file_read(Kernel& k, const SyscallArgs& a) {
  auto* files = k.find_service<FilesService>();
  const OpenFile* f = files ? files->descriptors().find(a.sarg(0)) : nullptr;
  return f && !f->is_console();
}

void add_short_reads(Kernel& k, uint32_t seed) {
  auto rng = std::make_shared<std::mt19937>(seed);
  wrap_call(k, abi::call::read, [rng](SyscallFn inner) {
    return [rng, inner](Kernel& kk, const SyscallArgs& a) {
      if (!is_file_read(kk, a) || a.slot[2] < 2) return inner(kk, a);
      // Sizes spread evenly over their orders of magnitude, so that reads
      // of a few bytes come as often as reads of a few thousand.
      uint64_t limit = std::min<uint64_t>(a.slot[2], uint64_t(2) << ((*rng)() % 16));
      SyscallArgs shorter = a;
      shorter.slot[2] = 1 + uint32_t((*rng)() % limit);
      return inner(kk, shorter);
    };
  });
}

void add_failing_read(Kernel& k, uint64_t after_bytes) {
  struct State {
    uint64_t bytes = 0;
    bool failed = false;
  };
  auto state = std::make_shared<State>();
  wrap_call(k, abi::call::read, [state, after_bytes](SyscallFn inner) {
    return [state, after_bytes, inner](Kernel& kk, const SyscallArgs& a) -> int32_t {
      if (!is_file_read(kk, a)) return inner(kk, a);
      if (!state->failed && state->bytes >= after_bytes) {
        state->failed = true;
        return kEIO;
      }
      int32_t got = inner(kk, a);
      if (got > 0) state->bytes += uint32_t(got);
      return got;
    };
  });
}

void add_refusing_audio(Kernel& k, TimeSpan span) {
  for (auto call : {std::pair<uint32_t, int32_t>{abi::call::audio_write, kAudioFull},
                    std::pair<uint32_t, int32_t>{abi::call::audio_stream_write, 0}}) {
    int32_t refused = call.second;
    wrap_call(k, call.first, [span, refused](SyscallFn inner) {
      return [span, refused, inner](Kernel& kk, const SyscallArgs& a) {
        return span.contains(kk.clock().now_us()) ? refused : inner(kk, a);
      };
    });
  }
}

void add_failing_size_query(Kernel& k, uint64_t from_us) {
  wrap_call(k, abi::call::gui_get_content_size, [from_us](SyscallFn inner) {
    return [from_us, inner](Kernel& kk, const SyscallArgs& a) {
      return kk.clock().now_us() >= from_us ? kWindowSizeFailed : inner(kk, a);
    };
  });
}

}  // namespace

void add_faults(Kernel& k, const FaultOptions& f) {
  // Options are tested for presence, so a seed or limit of 0 still counts. Short reads go in
  // first, which makes the failing read count the bytes really delivered.
  if (f.short_read_seed) add_short_reads(k, *f.short_read_seed);
  if (f.read_fails_after_bytes) add_failing_read(k, *f.read_fails_after_bytes);
  if (f.audio_refuses) add_refusing_audio(k, *f.audio_refuses);
  if (f.ticks_start_ms) k.clock().set_tick_offset(*f.ticks_start_ms);
  if (f.size_query_fails_from_us) add_failing_size_query(k, *f.size_query_fails_from_us);
}

}  // namespace vyros
