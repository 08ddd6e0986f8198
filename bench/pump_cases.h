// The audio pump's cases of pump_benchmark and how each is measured,
// shared with the tests that hold other counts against its figures.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/kernel.h"
#include "daxo.h"

namespace vyros::bench {

using Bytes = std::vector<uint8_t>;

// A track of seconds of samples that are not trivially compressible.
Bytes track_file(const daxo::Format& f, double seconds, daxo::Coding coding);

struct PumpCase {
  daxo::Format format;
  daxo::Coding coding;
  int volume;
  bool paced = false;  // the main loop's rhythm against the default device
};

// A running count of guest instructions, and what makes it for the
// player's loaded kernel (by default the kernel's own count).
using InstructionCounter = std::function<uint64_t()>;
using CounterFactory = std::function<InstructionCounter(Kernel&)>;

// Loads a 2 s track into a fresh player image and calls audio_pump until
// the track ends. Gives instructions per output frame, or a negative value
// when the run failed. Unpaced, the device is large enough to take every
// block: the block loop plays the track in one call, the direct path makes
// one offer per call. Paced, the device is the default one and the calls
// come 10 ms apart on its clock, as the main loop's passes do: the device
// drains between them and refuses blocks when full.
double pump_instructions_per_frame(const PumpCase& c, const CounterFactory& make_counter = {});

}  // namespace vyros::bench
