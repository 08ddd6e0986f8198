// What the player hands its audio device for a loaded file, at one volume
// for the whole track: 48000 Hz 16-bit stereo, converted as the player
// converts (sample repetition and skipping, no interpolation), a raw file
// streamed through the player's buffer as the player streams it, with a
// device that takes everything offered and reads that are short only at
// the end of the file.
#pragma once
#include <cstdint>
#include <vector>

#include "daxo.h"

namespace daxo {

// The player's volume scaling of one sample (volume in percent).
int16_t scale_volume(int16_t sample, int volume);

// Interleaved left, right samples. A raw file that stalls (see
// LoadResult::stream_problem) gives what was played before the stall.
std::vector<int16_t> as_played(const LoadResult& loaded, int volume);

}  // namespace daxo
