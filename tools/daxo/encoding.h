// From any audio file libsndfile reads to DAXO samples: channel mixing,
// resampling (soxr) and rounding to 8 or 16 bits, each lossy step named.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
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

// By default the output is the player's own format, 48000 Hz, 16-bit,
// stereo, which it plays through its direct path exactly as stored:
// resampled with soxr at its very high quality, mono copied to both
// channels, and dithered where the depth drops (input deeper than the
// output). keep_format keeps the input's rate, depth (8-bit input stays
// 8-bit, deeper input becomes 16-bit) and channels, and dithers only when
// told. bits, channels and rate choose a format of their own either way.
//
// More than two channels mix down to stereo: front left and right count 1;
// centre, rear, side and unknown channels 1/sqrt(2) (centre-like ones on
// both sides); LFE 0; each side is then divided by the sum of its weights,
// so full-scale input cannot clip. A file without a channel map has the
// WAV order (front left, front right, centre, LFE, back left, back right,
// front left and right of centre, back centre, side left, side right).
// Stereo to mono averages the two.
struct EncodeSettings {
  bool keep_format = false;
  unsigned bits = 0;      // 8 or 16; 0: as above
  unsigned channels = 0;  // 1 or 2; 0: as above
  uint32_t rate = 0;      // 1 to kMaxStreamRate; 0: as above
  // Triangular dither where samples are rounded; nullopt: where the depth
  // drops, except with keep_format.
  std::optional<bool> dither;
};

// The input as libsndfile reads it.
struct InputFormat {
  std::string kind;  // "FLAC", "WAV", ...
  uint32_t rate = 0;
  unsigned channels = 0;
  unsigned bits = 0;               // 0: floating point or a lossy codec
  std::optional<uint64_t> frames;  // nullopt: not known before reading
};

// One input file converted to DAXO samples as it is read.
class Encoder {
 public:
  // Whole frames of converted samples, in the output's sample bytes.
  using Sink = std::function<void(const uint8_t* bytes, size_t n)>;

  // Opens the input ("-": standard input) and works out the conversion;
  // null with a one-line reason when it cannot be read or converted.
  static std::unique_ptr<Encoder> open(const std::string& path, const EncodeSettings&,
                                       std::string* error);
  ~Encoder();

  const InputFormat& input() const { return input_; }
  const Format& format() const { return format_; }
  // Frames the output will have, from the input's length; nullopt when
  // that is not known.
  std::optional<uint64_t> expected_frames() const;
  // What the conversion does, each step in a few words ("resampled
  // 44100 → 48000 Hz"); empty when the samples pass unchanged.
  const std::vector<std::string>& steps() const { return steps_; }
  // One line per lossy step; after run() also the count of clipped samples.
  const std::vector<std::string>& warnings() const { return warnings_; }

  // Reads and converts the whole input into sink; false with a reason.
  bool run(const Sink& sink, std::string* error);

  // The same a piece at a time, for a reader that takes the samples as it
  // needs them: each call converts the next block of input into sink
  // (whole frames, a bounded amount), and run() is these steps in a loop.
  enum class Step { More, Done, Failed };
  Step step(const Sink& sink, std::string* error);
  // Output bytes given to sinks so far.
  uint64_t bytes_made() const;

 private:
  struct Parts;
  Encoder();
  std::string path_;
  InputFormat input_;
  Format format_;
  std::vector<std::string> steps_, warnings_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace daxo
