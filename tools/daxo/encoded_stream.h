// The DAXO file `daxo encode` writes for an input, made as it is read
// rather than written out: the header first, from the input's length, then
// the samples, converted a block at a time by the same Encoder. Reading at
// any offset gives exactly the bytes of the written file there; an offset
// behind what has been made starts the conversion again (the resampler's
// and the dither's state depend on everything before), one ahead skips
// forward. Memory stays the same whatever the length.
//
// Only for inputs whose file would be raw: those of known length too long
// for a run-length coded file the player could hold (encode_file keeps the
// short ones, which may be coded, in memory).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encode_file.h"
#include "encoding.h"

namespace daxo {

class EncodedStream {
 public:
  // Null with a one-line reason when the input cannot be read, when its
  // length is not known before reading, or when its file would not be raw.
  static std::unique_ptr<EncodedStream> open(const std::string& input, const EncodeSettings&,
                                             std::string* error);

  // The file's length, from the input's.
  uint64_t size() const { return size_; }
  const Format& format() const { return format_; }
  uint64_t frames() const { return frames_; }

  // Up to n bytes of the file from offset into out; fewer at its end, or
  // where the input ends early or fails (then problem() says so).
  size_t read_at(uint64_t offset, uint8_t* out, size_t n);

  // Empty while the input gives what its length promised (or all but less
  // than half a second of it, without an error); otherwise one line: where
  // it ended and why. Past the end of what it gave, reads give nothing.
  const std::string& problem() const { return problem_; }
  // Frames the input really gave, once it has ended short of its length
  // (with a problem() or not).
  std::optional<uint64_t> frames_held() const { return held_; }

 private:
  EncodedStream() = default;
  bool restart();
  // Converts the next block; false once the input has ended.
  bool make_more();

  std::string input_;
  EncodeSettings settings_;
  std::unique_ptr<Encoder> encoder_;
  Format format_;
  uint64_t frames_ = 0, size_ = 0;
  std::vector<uint8_t> header_;
  // The samples made and not yet passed: payload bytes [start_, start_ + size()).
  std::vector<uint8_t> pending_;
  uint64_t start_ = 0;
  bool ended_ = false;
  std::string problem_;
  std::optional<uint64_t> held_;
};

}  // namespace daxo
