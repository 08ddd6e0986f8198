/*
 * Turns a loaded track into 48000 Hz 16-bit stereo at one volume, a block at a time. PlayedStream
 * fixes its length through played_frames, then next picks a path for each block: decoded samples
 * in memory, raw bytes passed through, or raw bytes resampled through a refilled buffer. Blocks
 * must be pulled in order, because the read position, buffer counters and resampler phase carry
 * over from one to the next.
 */
#include "as_played.h"

#include <algorithm>
#include <cstring>

namespace daxo {
namespace {

struct Frame {
  int16_t left, right;
};

Frame convert(const uint8_t* p, const Format& fmt, int volume) {
  unsigned width = fmt.bits / 8u;
  int16_t left = sample16(p, fmt.bits);
  int16_t right = fmt.channels == 2 ? sample16(p + width, fmt.bits) : left;
  return {scale_volume(left, volume), scale_volume(right, volume)};
}

void put(int16_t* out, size_t i, Frame f) {
  out[2 * i] = f.left;
  out[2 * i + 1] = f.right;
}

bool takes_direct_path(const LoadResult& r, int volume) {
  return r.raw && plays_direct(r.format, volume);
}

}  // namespace

bool plays_direct(const Format& f, int volume) {
  return f == Format{2, 16, kOutputRate} && volume == 100;
}

int16_t scale_volume(int16_t sample, int volume) {
  if (volume <= 0) return 0;
  if (volume == 100) return sample;
  int32_t p = int32_t(sample) * volume;
  // Tested before dividing, as the division truncates: 3276799 / 100 is still 32767 and -3276899 /
  // 100 still -32768, but one step further no longer fits. At volume 150 a sample of 30000 gives
  // 4500000 and clips to 32767.
  if (p > 3276799) return 32767;
  if (p < -3276899) return -32768;
  return int16_t(p / 100);
}

uint64_t played_frames(const LoadResult& r, int volume) {
  if (!r.raw) return r.out_frames;
  if (takes_direct_path(r, volume)) return std::min<uint64_t>(r.out_frames, r.stored_frames);
  // The number of the stalling block's first frame is also the count of frames played before it,
  // so a stall in the first block gives 0.
  return stalling_block(r.format, r.out_frames).value_or(r.out_frames);
}

// Only a reference to r is kept, so the LoadResult must outlive the stream.
PlayedStream::PlayedStream(const LoadResult& r, int volume, RawReader raw)
    : r_(r), volume_(volume), raw_(std::move(raw)), total_(played_frames(r, volume)) {
  if (r.raw && !takes_direct_path(r, volume)) buf_.resize(kStreamBufferSize);
}

size_t PlayedStream::next(int16_t* out) {
  if (out_pos_ >= total_) return 0;
  uint32_t n = uint32_t(std::min<uint64_t>(total_ - out_pos_, kBlockFrames));
  size_t made = !r_.raw                          ? from_memory(out, n)
                : takes_direct_path(r_, volume_) ? direct(out, n)
                                                 : from_stream(out, n);
  out_pos_ += uint32_t(made);
  return made;
}

// Output frame k takes source frame floor(k * rate / 48000); past the end
// of the data the last frame repeats.
size_t PlayedStream::from_memory(int16_t* out, uint32_t n) {
  unsigned f = r_.format.frame_size();
  uint32_t available = uint32_t(r_.pcm.size() / f);
  for (uint32_t i = 0; i < n; ++i) {
    // An accepted coded file has at least one frame, since a frame count of 0 is refused, so
    // available - 1 does not wrap.
    uint32_t src = std::min(source_frame(out_pos_ + i, r_.format.sample_rate), available - 1);
    put(out, i, convert(&r_.pcm[size_t(src) * f], r_.format, volume_));
  }
  return n;
}

// The device takes the bytes as they are, in whole frames, until the file
// runs out.
size_t PlayedStream::direct(int16_t* out, uint32_t n) {
  uint8_t bytes[4 * kBlockFrames];
  size_t got = raw_(bytes, 4 * size_t(n)) / 4;
  for (size_t i = 0; i < 2 * got; ++i) out[i] = sample16(&bytes[2 * i], 16);
  return got;
}

// The stream's block loop: a 32 KiB buffer refilled with one read per
// block when the block's source bytes are not all buffered; frames whose
// bytes are missing are silence; the resampler's phase carries over.
size_t PlayedStream::from_stream(int16_t* out, uint32_t n) {
  const Format& fmt = r_.format;
  unsigned f = fmt.frame_size();
  uint64_t need = block_source_bytes(out_pos_, n, fmt);
  // Unread bytes move to the front to make room for the read. The need fits the buffer, because
  // total_ ends before any block that stalls.
  if (fill_ < pos_ + need) {
    uint32_t keep = pos_ < fill_ ? fill_ - pos_ : 0;
    if (keep) std::memmove(buf_.data(), buf_.data() + pos_, keep);
    fill_ = keep;
    pos_ = 0;
    fill_ += uint32_t(raw_(buf_.data() + fill_, kStreamBufferSize - fill_));
  }
  uint32_t available = fill_ > pos_ ? fill_ - pos_ : 0;
  uint32_t j = 0, a = phase_;
  for (uint32_t i = 0; i < n; ++i) {
    put(out, i,
        available >= (j + 1) * f ? convert(&buf_[pos_ + j * f], fmt, volume_) : Frame{0, 0});
    // The phase stays below 48000 between frames. At 44100 Hz it goes 0, 44100, then 88200 - 48000
    // = 40200, so output frames 0 and 1 both take source frame 0 and frame 2 takes frame 1.
    for (a += fmt.sample_rate; a >= kOutputRate; a -= kOutputRate) ++j;
  }
  // j is now the source frame the next block starts with, which may be one already used here, so
  // only the bytes before it are dropped. The cap keeps pos_ from passing fill_.
  pos_ += std::min(available, j * f);
  phase_ = a;
  return n;
}

std::vector<int16_t> as_played(const LoadResult& r, int volume) {
  size_t read_at = 0;
  PlayedStream stream(r, volume, [&](uint8_t* into, size_t n) {
    size_t got = std::min(n, r.pcm.size() - read_at);
    std::memcpy(into, r.pcm.data() + read_at, got);
    read_at += got;
    return got;
  });
  std::vector<int16_t> out(size_t(stream.total_frames()) * 2);
  size_t at = 0;
  for (;;) {
    size_t made = stream.next(out.data() + at);
    if (made == 0) break;
    at += 2 * made;
  }
  return out;
}

}  // namespace daxo
