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

void put(std::vector<int16_t>& out, Frame f) {
  out.push_back(f.left);
  out.push_back(f.right);
}

// Output frame k takes source frame floor(k * rate / 48000); past the end
// of the data the last frame repeats.
std::vector<int16_t> from_memory(const LoadResult& r, int volume) {
  unsigned f = r.format.frame_size();
  uint32_t available = uint32_t(r.pcm.size() / f);
  std::vector<int16_t> out;
  out.reserve(size_t(r.out_frames) * 2);
  for (uint32_t k = 0; k < r.out_frames; ++k) {
    uint32_t i = std::min(source_frame(k, r.format.sample_rate), available - 1);
    put(out, convert(&r.pcm[size_t(i) * f], r.format, volume));
  }
  return out;
}

// The device takes the bytes as they are, in whole frames, until the file
// runs out.
std::vector<int16_t> direct(const LoadResult& r) {
  size_t frames = std::min<size_t>(r.out_frames, r.pcm.size() / 4);
  std::vector<int16_t> out(frames * 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = sample16(&r.pcm[2 * i], 16);
  return out;
}

// The stream's block loop: a 32 KiB buffer refilled with one read per
// block when the block's source bytes are not all buffered; frames whose
// bytes are missing are silence; the resampler's phase carries over.
std::vector<int16_t> from_stream(const LoadResult& r, int volume) {
  const Format& fmt = r.format;
  unsigned f = fmt.frame_size();
  std::vector<uint8_t> buf(kStreamBufferSize);
  uint32_t fill = 0, pos = 0, phase = 0;
  size_t file_pos = 0;
  std::vector<int16_t> out;
  out.reserve(size_t(r.out_frames) * 2);
  for (uint32_t out_pos = 0; out_pos < r.out_frames;) {
    uint32_t n = std::min(r.out_frames - out_pos, kBlockFrames);
    uint64_t need = block_source_bytes(out_pos, n, fmt);
    if (need > kStreamBufferSize) break;  // the player stalls here
    if (fill < pos + need) {
      uint32_t keep = pos < fill ? fill - pos : 0;
      if (keep) std::memmove(buf.data(), buf.data() + pos, keep);
      fill = keep;
      pos = 0;
      size_t got = std::min<size_t>(kStreamBufferSize - fill, r.pcm.size() - file_pos);
      std::memcpy(buf.data() + fill, r.pcm.data() + file_pos, got);
      file_pos += got;
      fill += uint32_t(got);
    }
    uint32_t available = fill > pos ? fill - pos : 0;
    uint32_t j = 0, a = phase;
    for (uint32_t i = 0; i < n; ++i) {
      put(out, available >= (j + 1) * f ? convert(&buf[pos + j * f], fmt, volume) : Frame{0, 0});
      for (a += fmt.sample_rate; a >= kOutputRate; a -= kOutputRate) ++j;
    }
    pos += std::min(available, j * f);
    phase = a;
    out_pos += n;
  }
  return out;
}

}  // namespace

int16_t scale_volume(int16_t sample, int volume) {
  if (volume <= 0) return 0;
  if (volume == 100) return sample;
  int32_t p = int32_t(sample) * volume;
  if (p > 3276799) return 32767;
  if (p < -3276899) return -32768;
  return int16_t(p / 100);
}

std::vector<int16_t> as_played(const LoadResult& r, int volume) {
  if (!r.raw) return from_memory(r, volume);
  bool exact_format = r.format == Format{2, 16, kOutputRate};
  if (exact_format && volume == 100) return direct(r);
  return from_stream(r, volume);
}

}  // namespace daxo
