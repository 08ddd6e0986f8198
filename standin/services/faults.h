// Faults of a misbehaving kernel, laid over the services: each wraps the
// handler of a call it disturbs and hands everything else on unchanged.
// All of them are deterministic (seeded, on the kernel's clock), so a run
// with faults repeats exactly. Each is off unless asked for.
#pragma once
#include <cstdint>
#include <optional>

namespace vyros {

class Kernel;

struct TimeSpan {
  uint64_t from_us = 0;
  uint64_t length_us = 0;
  bool contains(uint64_t t) const { return t >= from_us && t - from_us < length_us; }
};

struct FaultOptions {
  // File reads (descriptors past the console's) give a random part of the
  // count asked, 1 byte at least, from a generator with this seed.
  std::optional<uint32_t> short_read_seed;
  // The first file read once this many bytes have been read from files
  // fails with -5 (EIO); the reads after it succeed again.
  std::optional<uint64_t> read_fails_after_bytes;
  // Audio writes (115 refused, 118 takes nothing) during this span.
  std::optional<TimeSpan> audio_refuses;
  // The millisecond tick counter (109) starts at this value.
  std::optional<uint32_t> ticks_start_ms;
  // The content size query (19) fails from this time on.
  std::optional<uint64_t> size_query_fails_from_us;
};

// Installs the faults asked for over the handlers in place now: call once,
// after every service has been added.
void add_faults(Kernel& kernel, const FaultOptions& faults);

}  // namespace vyros
