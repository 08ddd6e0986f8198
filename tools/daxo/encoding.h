// From any audio file libsndfile reads to DAXO samples: channel mixing,
// resampling (soxr) and rounding to 8 or 16 bits, each lossy step named.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daxo.h"

namespace daxo {

// Rounds samples in [-1, 1) to unsigned 8-bit or signed 16-bit
// little-endian bytes. With dither, triangular noise of one step peak is
// added first (a fixed seed: the same input gives the same output).
// Samples beyond full scale are clamped and counted in *clipped.
std::vector<uint8_t> quantise(const std::vector<float>& samples, unsigned bits, bool dither,
                              uint64_t* clipped);

// More than two channels mix down to stereo: front left and right count 1;
// centre, rear, side and unknown channels 1/sqrt(2) (centre-like ones on
// both sides); LFE 0; each side is then divided by the sum of its weights,
// so full-scale input cannot clip. A file without a channel map has the
// WAV order (front left, front right, centre, LFE, back left, back right,
// front left and right of centre, back centre, side left, side right).
// Stereo to mono averages the two.
struct EncodeSettings {
  unsigned bits = 0;      // 8 or 16; 0: 8 for 8-bit input, else 16
  unsigned channels = 0;  // 1 or 2; 0: the input's (more than two mix down to 2)
  uint32_t rate = 0;      // 0: the input's
  bool dither = false;
};

struct EncodedAudio {
  Format format;
  std::vector<uint8_t> pcm;
  std::vector<std::string> warnings;  // one line per lossy step
};

// Reads and converts a whole file; nullopt with a one-line reason when it
// cannot be read or gives no DAXO track.
std::optional<EncodedAudio> encode_audio(const std::string& path, const EncodeSettings&,
                                         std::string* error);

}  // namespace daxo
