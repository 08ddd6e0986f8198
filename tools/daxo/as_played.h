// What the player hands its audio device for a loaded file, at one volume
// for the whole track: 48000 Hz 16-bit stereo, converted as the player
// converts (sample repetition and skipping, no interpolation), a raw file
// streamed through the player's buffer as the player streams it, with a
// device that takes everything offered and reads that are short only at
// the end of the file.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "daxo.h"

namespace daxo {

// The player's volume scaling of one sample (volume in percent).
int16_t scale_volume(int16_t sample, int volume);

// Whether the player hands a raw file's samples in this format at this
// volume to its device as they are stored (its direct path), ending where
// the data ends.
bool plays_direct(const Format& f, int volume);

// The whole track, a block at a time, so that its length costs no memory.
class PlayedStream {
 public:
  // Reads the next stored sample bytes of a raw file into `into`, at most
  // n; fewer only at the end of the samples. Coded files need none.
  using RawReader = std::function<size_t(uint8_t* into, size_t n)>;
  static constexpr size_t kMaxBlockFrames = kBlockFrames;

  PlayedStream(const LoadResult& loaded, int volume, RawReader raw);
  // Frames the whole track gives, known before the first block.
  uint64_t total_frames() const { return total_; }
  // The next block of at most kMaxBlockFrames frames (left, right, ...)
  // into out; 0 at the end.
  size_t next(int16_t* out);

 private:
  size_t from_memory(int16_t* out, uint32_t n);
  size_t direct(int16_t* out, uint32_t n);
  size_t from_stream(int16_t* out, uint32_t n);

  const LoadResult& r_;
  int volume_;
  RawReader raw_;
  uint64_t total_;
  uint32_t out_pos_ = 0;
  // The stream's 32 KiB buffer and its counters, as the player keeps them.
  std::vector<uint8_t> buf_;
  uint32_t fill_ = 0, pos_ = 0, phase_ = 0;
};

// Frames the player delivers for the file at this volume: its length at
// 48000 Hz; for a raw 48000 Hz 16-bit stereo file at volume 100 only the
// frames it holds; for a raw file that stalls, those before the stall.
uint64_t played_frames(const LoadResult& loaded, int volume);

// The whole track at once (interleaved left, right samples), for a result
// of check_file, whose raw samples are in memory.
std::vector<int16_t> as_played(const LoadResult& loaded, int volume);

}  // namespace daxo
