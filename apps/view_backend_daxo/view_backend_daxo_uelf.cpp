// view_backend_daxo: plays one DAXO audio file and shows its progress in a
// window. The device is always fed 48000 Hz, 16-bit stereo; other formats
// are converted on the fly by sample repetition and skipping.
#include <fcntl.h>
#include <gui.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vyros/daxo_format.h>
#include <vyros/syscall.h>

#include "app_state.h"
#include "player_help.h"

// ---------------------------------------------------------------------------
// State

extern "C" {
app_state app;

int main(int argc, char** argv);
void audio_free(void);
int audio_load(const char* path);
int audio_pump(void);
void render_audio_ui(const char* path);
void str_append(char* line, const char* text);
void str_append_uint(char* line, uint32_t value);
}

namespace {

constexpr uint32_t kOutRate = vyros::abi::kAudioRate;
constexpr uint32_t kOutFrameBytes = vyros::abi::kAudioFrameBytes;
constexpr uint32_t kBlockFrames = VYROS_DAXO_BLOCK_FRAMES;
constexpr uint32_t kBlockBytes = kBlockFrames * kOutFrameBytes;
static_assert(kBlockBytes <= vyros::abi::kAudioWriteMaxBytes, "a block is one audio write");
constexpr uint32_t kStreamUnit = vyros::abi::kAudioStreamUnitBytes;
static_assert((kStreamUnit & (kStreamUnit - 1)) == 0, "offers are cut to whole units by a mask");
constexpr uint32_t kStreamBufSize = sizeof(app.stream_buf);
constexpr uint32_t kLineMax = 127;  // characters in a 128-byte line

void audio_stop() { vyros::syscall0(vyros::SYS_audio_stop); }

// Bytes of one source frame: 1, 2 or 4 for an accepted file.
uint32_t source_frame_size() { return (uint32_t)(app.bits / 8) * app.channels; }

}  // namespace

// ---------------------------------------------------------------------------
// Releasing

extern "C" void audio_free(void) {
  if (app.pcm) free(app.pcm);
  if (app.fd >= 0) close(app.fd);
  uint8_t* audio_half = reinterpret_cast<uint8_t*>(&app.loaded);
  uint8_t* end = reinterpret_cast<uint8_t*>(&app) + sizeof(app);
  memset(audio_half, 0, end - audio_half);
  app.fd = -1;
}

// ---------------------------------------------------------------------------
// Loader

namespace {

constexpr uint32_t kHeaderSize = VYROS_DAXO_HEADER_BYTES;
constexpr uint32_t kSkipChunk = 256;

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Where a header field's bytes are: AT(sample_rate).
#define AT(field) offsetof(daxo_header, field)

// Reads exactly n bytes; a read that returns 0 or less fails.
bool read_exact(int fd, uint8_t* buf, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    int32_t r = read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += (uint32_t)r;
  }
  return true;
}

// Reads and discards n bytes; the file is only ever read forward.
bool skip_forward(int fd, uint32_t n) {
  uint8_t scratch[kSkipChunk];
  while (n > 0) {
    uint32_t ask = n < kSkipChunk ? n : kSkipChunk;
    int32_t r = read(fd, scratch, ask);
    if (r <= 0) return false;
    n -= (uint32_t)r < n ? (uint32_t)r : n;
  }
  return true;
}

bool header_valid(const uint8_t* h) {
  if (le32(h + AT(magic)) != VYROS_DAXO_MAGIC) return false;
  if (le16(h + AT(version)) != VYROS_DAXO_VERSION) return false;
  uint8_t channels = h[AT(channels)], bits = h[AT(bits)];
  if (channels != 1 && channels != 2) return false;
  if (bits != 8 && bits != 16) return false;
  if (le32(h + AT(sample_rate)) == 0) return false;
  if (le32(h + AT(frame_count)) == 0) return false;
  if (le32(h + AT(payload_size)) == 0) return false;
  return true;
}

// Run-length decoding of `in` into exactly `out_size` bytes of frames of
// `frame` bytes. Left-over input is ignored; running out of input fails.
bool rle_decode(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_size,
                uint32_t frame) {
  uint32_t ip = 0, op = 0;
  while (ip < in_size && op < out_size) {
    int8_t c = (int8_t)in[ip];
    // Room is compared as what is left after the positions, which are
    // below the sizes here, so no sum can wrap.
    uint32_t in_left = in_size - ip - 1, out_left = out_size - op;
    if (c >= 0) {
      uint32_t bytes = ((uint32_t)c + 1) * frame;
      if (bytes > in_left || bytes > out_left) return false;
      memcpy(out + op, in + ip + 1, bytes);
      op += bytes;
      ip += 1 + bytes;
    } else if (c == -128) {
      ip += 1;
    } else {
      uint32_t copies = (uint32_t)(1 - c);
      if (frame > in_left || copies * frame > out_left) return false;
      for (uint32_t k = 0; k < copies; ++k) memcpy(out + op + k * frame, in + ip + 1, frame);
      op += copies * frame;
      ip += 1 + frame;
    }
  }
  return op == out_size;
}

// Decodes a payload that has been read in full into a new app.pcm of the
// header's decoded size; on failure app.pcm is left null.
bool decode_payload(const uint8_t* payload, uint32_t payload_size) {
  // A decoded size that does not fit its 32-bit field is refused rather
  // than wrapped, which would play a truncated track.
  uint64_t decoded64 = (uint64_t)app.channels * app.src_frames * (app.bits / 8);
  if (decoded64 > 0xFFFFFFFFull) return false;
  uint32_t decoded_size = (uint32_t)decoded64;
  app.pcm = (uint8_t*)malloc(decoded_size);
  if (!app.pcm) return false;
  if (!rle_decode(payload, payload_size, app.pcm, decoded_size, source_frame_size())) {
    free(app.pcm);
    app.pcm = nullptr;
    return false;
  }
  app.pcm_size = decoded_size;
  app.fd = -1;
  return true;
}

// Reads and decodes a coded payload into app.pcm. The file is closed once
// the payload is in (or cannot be), and the payload buffer given back after
// decoding, whatever the outcome.
bool load_coded(int fd, uint32_t payload_size) {
  uint8_t* payload = (uint8_t*)malloc(payload_size);
  bool read_in = payload && read_exact(fd, payload, payload_size);
  close(fd);
  bool decoded = read_in && decode_payload(payload, payload_size);
  free(payload);
  return decoded;
}

// Releases the source taken by a load that cannot finish.
void release_source() {
  if (app.pcm) {
    free(app.pcm);
    app.pcm = nullptr;
    app.pcm_size = 0;
  }
  if (app.fd >= 0) {
    close(app.fd);
    app.fd = -1;
  }
}

}  // namespace

extern "C" int audio_load(const char* path) {
  int fd = open(path, O_RDONLY, 0);
  if (fd < 0) return 0;

  uint8_t h[kHeaderSize];
  if (!read_exact(fd, h, kHeaderSize) || !header_valid(h)) {
    close(fd);
    return 0;
  }
  app.sample_rate = le32(h + AT(sample_rate));
  app.channels = h[AT(channels)];
  app.bits = h[AT(bits)];
  app.src_frames = le32(h + AT(frame_count));
  app.loaded = 1;
  app.playing = 0;
  app.volume = 100;
  app.out_pos = 0;
  app.stream_fill = 0;
  app.stream_pos = 0;
  app.phase = 0;

  uint8_t coding = h[AT(coding)] & VYROS_DAXO_CODING_MASK;
  if (coding != VYROS_DAXO_CODING_RAW && coding != VYROS_DAXO_CODING_RUN_LENGTH) {
    close(fd);
    return 0;
  }
  uint32_t data_offset = le32(h + AT(data_offset));
  if (data_offset < kHeaderSize) data_offset = kHeaderSize;
  if (!skip_forward(fd, data_offset - kHeaderSize)) {
    close(fd);
    return 0;
  }

  uint32_t source_frames;
  if (coding == VYROS_DAXO_CODING_RAW) {
    app.fd = fd;
    app.pcm = nullptr;
    app.pcm_size = 0;
    source_frames = app.src_frames;
  } else {
    if (!load_coded(fd, le32(h + AT(payload_size)))) return 0;
    source_frames = app.pcm_size / source_frame_size();
  }

  uint64_t out_frames =
      ((uint64_t)source_frames * kOutRate + app.sample_rate - 1) / app.sample_rate;
  // A track longer than the 32-bit output position can count is refused.
  if (out_frames > 0xFFFFFFFFull) {
    release_source();
    return 0;
  }
  app.out_frames = (uint32_t)out_frames;
  app.duration_ms = (uint32_t)((uint64_t)app.out_frames * 1000 / kOutRate);
  return 1;
}
#undef AT

// ---------------------------------------------------------------------------
// Audio pump

namespace {

// The device's own format at full volume: samples go out as they stand.
bool plays_unchanged() {
  return app.sample_rate == kOutRate && app.channels == 2 && app.bits == 16 && app.volume == 100;
}

// Frame conversion: one loop per source layout and volume class, chosen
// once per block, with the resampler state in locals. The loop re-reads
// nothing from `app`, which its stores into the block could alias.

typedef uint32_t __attribute__((may_alias, aligned(1))) unaligned_u32;
typedef uint16_t __attribute__((may_alias, aligned(1))) unaligned_u16;

// An output frame as one little-endian word: left in the low half.
inline uint32_t pack(int32_t left, int32_t right) {
  return (uint16_t)left | (uint32_t)(uint16_t)right << 16;
}

// An 8-bit sample s as (s - 128) * 256, in the low 16 bits.
inline uint32_t widen8(uint32_t s) { return (s << 8) ^ 0x8000; }

// Source layouts: frame size, the frame as it goes out at full volume, and
// its samples for scaling (right is left for mono).
struct Stereo16 {
  static constexpr uint32_t size = 4;
  static constexpr bool mono = false;
  static uint32_t packed(const uint8_t* p) { return *(const unaligned_u32*)p; }
  static int32_t left(const uint8_t* p) { return int16_t(*(const unaligned_u16*)p); }
  static int32_t right(const uint8_t* p) { return int16_t(*(const unaligned_u16*)(p + 2)); }
};
struct Mono16 {
  static constexpr uint32_t size = 2;
  static constexpr bool mono = true;
  static uint32_t packed(const uint8_t* p) { return *(const unaligned_u16*)p * 0x10001u; }
  static int32_t left(const uint8_t* p) { return int16_t(*(const unaligned_u16*)p); }
};
struct Stereo8 {
  static constexpr uint32_t size = 2;
  static constexpr bool mono = false;
  static uint32_t packed(const uint8_t* p) { return widen8(p[0]) | widen8(p[1]) << 16; }
  static int32_t left(const uint8_t* p) { return (int16_t)widen8(p[0]); }
  static int32_t right(const uint8_t* p) { return (int16_t)widen8(p[1]); }
};
struct Mono8 {
  static constexpr uint32_t size = 1;
  static constexpr bool mono = true;
  static uint32_t packed(const uint8_t* p) { return widen8(p[0]) * 0x10001u; }
  static int32_t left(const uint8_t* p) { return (int16_t)widen8(p[0]); }
};

constexpr int32_t kSampleMax = 32767, kSampleMin = -32768, kBelowSampleMax = kSampleMax - 1;

inline int32_t clamp16(int32_t x) {
  if ((uint32_t)(x - kSampleMin) > 0xFFFF) return x < 0 ? kSampleMin : kSampleMax;
  return x;
}

// Volume 100: samples go out as they stand.
struct Unchanged {};

// Volumes 1 to 400 but 100: (x * v) / 100 truncated toward zero, as one
// multiply-high. c = floor(v * 2^28 / 100) + 1 overshoots v / 100 by less
// than 2^-28, so for |x| <= 32768 the high word of (x * 16) * c is
// floor(x * v / 100) for x >= 0 and one below the truncated quotient for
// x < 0, where the high word is negative; adding its sign bit corrects it.
// Verified for every x and every such v. 2^28 / 100 = 2684354.56 exactly.
struct Scaled {
  int32_t c;
  explicit Scaled(int32_t v) : c(v * 2684354 + v * 56 / 100 + 1) {}
  int32_t operator()(int32_t x) const {
    int32_t q = (int32_t)(((int64_t)(x * 16) * c) >> 32);
    return clamp16(q + (int32_t)((uint32_t)q >> 31));
  }
};

// Any other positive volume: the product taken in 32 bits (it may wrap),
// then divided and clamped.
struct Wide {
  int32_t v;
  int32_t operator()(int32_t x) const {
    int32_t p = (int32_t)((uint32_t)x * (uint32_t)v);  // wraps, never traps
    return clamp16(p / 100);
  }
};

template <class Layout, class Volume>
__attribute__((always_inline)) inline uint32_t out_frame(const uint8_t* p, const Volume& volume) {
  if constexpr (__is_same(Volume, Unchanged)) {
    return Layout::packed(p);
  } else if constexpr (Layout::mono) {
    return (uint16_t)volume(Layout::left(p)) * 0x10001u;
  } else {
    return pack(volume(Layout::left(p)), volume(Layout::right(p)));
  }
}

// The resampler's step per output frame: `whole_bytes` source bytes, and
// `frac` added to the accumulator, which carries one more frame at 48000.
struct Step {
  uint32_t whole_bytes;
  uint32_t frac;
};

Step resampler_step(uint32_t frame) {
  return {app.sample_rate / kOutRate * frame, app.sample_rate % kOutRate};
}

// One sample of scale_stereo16_repeating, at byte `offset` of the source
// frame and of the output frame. q, the high word of (x * 16) * c, wants
// one added when it is negative, then clamping. The compare with 32767
// serves both: its borrow is clear exactly for q < 0 and q >= 32767, so
// sbb $-1 adds one to those, after the top ones have been set to 32766.
// Then the bottom clamp, and a 16-bit store.
// clang-format off
#define SCALE_SAMPLE_ASM(offset)                  \
  "movswl " offset "(%[src]), %%eax\n\t"          \
  "shll $4, %%eax\n\t"                            \
  "imull %[c]\n\t"                                \
  "cmpl %[max], %%edx\n\t"                        \
  "cmovgel %[below_max_cell], %%edx\n\t"          \
  "sbbl $-1, %%edx\n\t"                           \
  "cmpl %[min], %%edx\n\t"                        \
  "cmovll %[min_cell], %%edx\n\t"                 \
  "movw %%dx, " offset "(%[end],%[index],4)\n\t"
// clang-format on

// Stereo 16-bit frames below 48000 Hz at a scaled volume, the commonest
// converted stream, written out by hand: the same steps as convert_run
// with Scaled, all state in registers, where the compiler's loop spills
// (i386 has seven registers) and costs about 11 instructions a frame more.
// A frame that repeats is copied from the one before. The accumulator is
// kept less 48000, so its sign tells whether the step carries onto the
// next source frame. count > 0.
void scale_stereo16_repeating(uint32_t* out, uint32_t count, const uint8_t* src, uint32_t acc,
                              uint32_t frac, Scaled volume) {
  uint32_t* end = out + count;
  int32_t index = -(int32_t)count;  // counts up to 0: the frame at end[index]
  int32_t acc_less_rate = (int32_t)acc - (int32_t)kOutRate;
  asm volatile(
      "jmp 2f\n"
      "1:\n\t"
      "addl %[frac], %[acc]\n\t"
      "js 3f\n\t"  // no carry: the same source frame again
      "subl %[rate], %[acc]\n\t"
      "addl $4, %[src]\n"
      "2:\n\t"
      SCALE_SAMPLE_ASM("0")
      SCALE_SAMPLE_ASM("2")
      "incl %[index]\n\t"
      "jnz 1b\n\t"
      "jmp 4f\n"
      "3:\n\t"
      "movl -4(%[end],%[index],4), %%eax\n\t"
      "movl %%eax, (%[end],%[index],4)\n\t"
      "incl %[index]\n\t"
      "jnz 1b\n"
      "4:"
      : [src] "+r"(src), [index] "+r"(index), [acc] "+r"(acc_less_rate)
      : [end] "r"(end), [frac] "m"(frac), [c] "m"(volume.c), [rate] "i"(kOutRate),
        [max] "i"(kSampleMax), [min] "i"(kSampleMin), [below_max_cell] "m"(kBelowSampleMax),
        [min_cell] "m"(kSampleMin)
      : "eax", "edx", "cc", "memory");
}

#undef SCALE_SAMPLE_ASM

// Converts `count` output frames, the first from the source frame at src
// with the accumulator at acc; every source frame read lies before the
// caller's end of data.
template <class Layout, class Volume>
void convert_run(uint32_t* out, uint32_t count, const uint8_t* src, uint32_t acc, Step step,
                 Volume volume) {
  if (count == 0) return;
  if constexpr (__is_same(Layout, Stereo16) && __is_same(Volume, Scaled)) {
    if (step.whole_bytes == 0)
      return scale_stereo16_repeating(out, count, src, acc, step.frac, volume);
  }
  uint32_t* end = out + count;
  if (step.whole_bytes == 0) {
    // Below 48000 Hz a source frame repeats: convert it once, when the
    // accumulator first carries onto it.
    uint32_t frame = out_frame<Layout>(src, volume);
    *out++ = frame;
    acc += step.frac;
    while (out != end) {
      if (acc >= kOutRate) {
        acc -= kOutRate;
        src += Layout::size;
        frame = out_frame<Layout>(src, volume);
      }
      *out++ = frame;
      acc += step.frac;
    }
    return;
  }
  do {
    *out++ = out_frame<Layout>(src, volume);
    src += step.whole_bytes;
    acc += step.frac;
    if (acc >= kOutRate) {
      acc -= kOutRate;
      src += Layout::size;
    }
  } while (out != end);
}

template <class Layout>
void convert_layout(uint32_t* out, uint32_t count, const uint8_t* src, uint32_t acc, Step step,
                    int32_t volume) {
  if (volume == 100)
    convert_run<Layout>(out, count, src, acc, step, Unchanged{});
  else if (volume <= 400)
    convert_run<Layout>(out, count, src, acc, step, Scaled(volume));
  else
    convert_run<Layout>(out, count, src, acc, step, Wide{volume});
}

// Converts `count` frames of the track's format at a positive volume.
void convert_frames(uint32_t* out, uint32_t count, const uint8_t* src, uint32_t acc, Step step) {
  int32_t volume = app.volume;
  bool stereo = app.channels >= 2;
  if (app.bits == 16) {
    if (stereo)
      convert_layout<Stereo16>(out, count, src, acc, step, volume);
    else
      convert_layout<Mono16>(out, count, src, acc, step, volume);
  } else if (stereo) {
    convert_layout<Stereo8>(out, count, src, acc, step, volume);
  } else {
    convert_layout<Mono8>(out, count, src, acc, step, volume);
  }
}

// How many of n output frames take one of the first `frames` source frames
// from the start, when frame k takes source frame floor((acc + k * rate) /
// 48000): a prefix of the block, as the index never falls back.
uint32_t frames_within(uint32_t frames, uint32_t acc, uint32_t n) {
  if (frames == 0) return 0;
  uint64_t span = (uint64_t)frames * kOutRate - acc;
  uint64_t within = (span + app.sample_rate - 1) / app.sample_rate;
  return within < n ? (uint32_t)within : n;
}

void fill_words(uint32_t* out, uint32_t count, uint32_t word) {
  for (uint32_t k = 0; k < count; ++k) out[k] = word;
}

uint32_t unconsumed() {
  return app.stream_pos < app.stream_fill ? app.stream_fill - app.stream_pos : 0;
}

// Moves the unconsumed bytes to the front of stream_buf and tops it up
// with one read; true when the read brought bytes. stream_pos only stops
// inside a frame when the block loop found a frame split by a short read
// and played silence for it. Its first bytes are then kept as well, and
// once the read brings more the stream goes on from the frame's start, so
// frames stay whole.
bool refill_stream(uint32_t frame) {
  uint32_t split = app.stream_pos & (frame - 1);  // frames are 1, 2 or 4 bytes
  uint32_t from = app.stream_pos - split;
  uint32_t left = from < app.stream_fill ? app.stream_fill - from : 0;
  if (left > 0) memmove(app.stream_buf, app.stream_buf + from, left);
  app.stream_fill = left;
  app.stream_pos = split;
  int32_t r = read(app.fd, app.stream_buf + app.stream_fill, kStreamBufSize - app.stream_fill);
  if (r <= 0) return false;
  app.stream_fill += (uint32_t)r;
  app.stream_pos = 0;
  return true;
}

// The stream in the device's own format at full volume: file bytes go to
// the device straight from stream_buf, one offer per call, in whole units
// or, below one unit, in whole frames. A frame split by a short read stays
// in the buffer until the next read completes it, so the device gets each
// byte once and stream_pos stays on a frame.
int32_t pump_direct() {
  if (app.out_pos >= app.out_frames) return 1;
  bool more = true;
  if (unconsumed() < kStreamUnit) more = refill_stream(kOutFrameBytes);
  uint32_t have = unconsumed();
  uint64_t wanted = (uint64_t)(app.out_frames - app.out_pos) * kOutFrameBytes;
  uint32_t offer = wanted < have ? (uint32_t)wanted : have;
  offer &= offer >= kStreamUnit ? ~(kStreamUnit - 1) : ~(kOutFrameBytes - 1);
  // No whole frame at hand: the track ends unless the read just brought
  // the first bytes of one.
  if (offer == 0) return have > 0 && more ? 0 : 1;
  int32_t units = vyros::syscall3(vyros::SYS_audio_stream_write,
                                  vyros::arg(app.stream_buf + app.stream_pos), offer, 0);
  if (units <= 0) return 0;
  uint64_t taken64 = (uint64_t)(uint32_t)units * kStreamUnit;
  uint32_t taken = taken64 < offer ? (uint32_t)taken64 : offer;
  app.stream_pos += taken;
  app.out_pos += taken / kOutFrameBytes;
  return app.out_pos >= app.out_frames ? 1 : 0;
}

void fill_from_memory(uint32_t* block, uint32_t n, uint32_t q, uint32_t r, uint32_t frame) {
  if (plays_unchanged()) {
    memcpy(block, app.pcm + (size_t)app.out_pos * kOutFrameBytes, n * kOutFrameBytes);
    return;
  }
  if (app.volume <= 0) {
    memset(block, 0, n * kOutFrameBytes);
    return;
  }
  // Past the end of the data the last source frame repeats.
  uint32_t available = app.pcm_size / frame;
  uint32_t within = q < available ? frames_within(available - q, r, n) : 0;
  convert_frames(block, within, app.pcm + q * frame, r, resampler_step(frame));
  if (within < n) {
    Step none = {0, 0};
    convert_frames(block + within, 1, app.pcm + (available - 1) * frame, 0, none);
    fill_words(block + within + 1, n - within - 1, block[within]);
  }
}

struct StreamBlock {
  uint32_t consumed;
  uint32_t phase;
  bool at_hand;  // all its bytes were in the buffer: made again, it would read nothing
};

// Fills the block from stream_buf; frames whose bytes are missing are
// silence. Returns false when the block would need more than the buffer.
bool fill_from_stream(uint32_t* block, uint32_t n, uint32_t q, uint32_t frame,
                      StreamBlock* result) {
  uint32_t q_last = (uint32_t)((uint64_t)(app.out_pos + n - 1) * app.sample_rate / kOutRate);
  uint32_t needed = (q_last - q + 1) * frame;
  if (needed > kStreamBufSize) return false;
  if (app.stream_fill < app.stream_pos + needed) refill_stream(frame);
  uint32_t available = unconsumed();
  uint32_t within = app.volume > 0 ? frames_within(available / frame, app.phase, n) : 0;
  convert_frames(block, within, app.stream_buf + app.stream_pos, app.phase, resampler_step(frame));
  memset(block + within, 0, (n - within) * kOutFrameBytes);
  uint64_t acc = app.phase + (uint64_t)n * app.sample_rate;
  uint32_t through = (uint32_t)(acc / kOutRate) * frame;
  result->consumed = available < through ? available : through;
  result->phase = (uint32_t)(acc % kOutRate);
  result->at_hand = app.stream_fill >= app.stream_pos + needed;
  return true;
}

// Makes the block of n frames at out_pos; false when the stream's buffer
// cannot hold its bytes.
bool make_block(uint32_t n, uint32_t frame, StreamBlock* sb) {
  uint64_t pos_rate = (uint64_t)app.out_pos * app.sample_rate;
  uint32_t q = (uint32_t)(pos_rate / kOutRate);
  uint32_t r = (uint32_t)(pos_rate % kOutRate);
  if (!app.pcm) return fill_from_stream(app.block, n, q, frame, sb);
  fill_from_memory(app.block, n, q, r, frame);
  sb->at_hand = true;
  return true;
}

// A refused block is offered again as it is while the position and the
// volume are those it was made for (a pause drops it). Made again, it
// would come out the same, with the same calls, as long as all its bytes
// were at hand; otherwise it is made again.
void keep_refused(uint32_t n, const StreamBlock& sb) {
  if (!sb.at_hand) return;
  app.kept_frames = n;
  app.kept_pos = app.out_pos;
  app.kept_volume = app.volume;
  app.kept_consumed = sb.consumed;
  app.kept_phase = sb.phase;
}

bool kept_block_fits(uint32_t n) {
  return app.kept_frames == n && app.kept_pos == app.out_pos && app.kept_volume == app.volume;
}

// Converts and writes blocks of up to 1024 frames until the device
// refuses one or the track ends.
int32_t pump_blocks(uint32_t frame) {
  for (;;) {
    if (app.out_pos >= app.out_frames) return 1;
    uint32_t left = app.out_frames - app.out_pos;
    uint32_t n = left < kBlockFrames ? left : kBlockFrames;
    StreamBlock sb = {app.kept_consumed, app.kept_phase, true};
    if (!kept_block_fits(n) && !make_block(n, frame, &sb)) return -1;
    app.kept_frames = 0;
    if (vyros::syscall3(vyros::SYS_audio_write, vyros::arg(app.block), n * kOutFrameBytes, 0) < 0) {
      keep_refused(n, sb);
      return 0;
    }
    if (!app.pcm) {
      app.stream_pos += sb.consumed;
      app.phase = sb.phase;
    }
    app.out_pos += n;
  }
}

}  // namespace

extern "C" int audio_pump(void) {
  if (!app.loaded || !app.playing) return -1;
  if (!app.pcm && app.fd < 0) return -1;
  uint32_t frame = source_frame_size();
  if (frame == 0) return -1;
  if (!app.pcm && plays_unchanged()) return pump_direct();
  return pump_blocks(frame);
}

// ---------------------------------------------------------------------------
// Status window

namespace {

// A line being composed in a 128-byte buffer, its length kept at hand: at
// most 127 characters go in, what does not fit is dropped.
struct Line {
  char* text;
  uint32_t length;
};

void line_add(Line& line, const char* text) {
  while (*text && line.length < kLineMax) line.text[line.length++] = *text++;
}

// Decimal digits, most significant first; each goes in while there is room.
void line_add_uint(Line& line, uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0 && line.length < kLineMax) line.text[line.length++] = digits[--count];
}

void line_end(Line& line) { line.text[line.length] = 0; }

}  // namespace

extern "C" void str_append(char* line, const char* text) {
  Line l = {line, strlen(line)};
  if (l.length >= kLineMax) return;
  line_add(l, text);
  line_end(l);
}

extern "C" void str_append_uint(char* line, uint32_t value) {
  Line l = {line, strlen(line)};
  if (l.length >= kLineMax) return;
  line_add_uint(l, value);
  line_end(l);
}

namespace {

constexpr uint32_t kBackground = 0x1E1E1E;
constexpr uint32_t kBarTrack = 0x303030;
constexpr uint32_t kBarFill = 0xFFB482;
constexpr uint32_t kText = 0xDEDEDE;
constexpr uint32_t kFooter = 0x262626;
constexpr uint32_t kHelpText = 0x8C8C8C;
constexpr int32_t kFooterHeight = 18;

// Seconds and one truncated tenth: "12.3".
void line_add_time(Line& line, uint32_t ms) {
  line_add_uint(line, ms / 1000);
  line_add(line, ".");
  line_add_uint(line, (ms / 100) % 10);
}

void fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
  gui_rect rect = {x, y, w, h, color};
  gui_fill_rect(app.window, &rect);
}

void draw_text(int32_t x, int32_t y, uint32_t color, const char* text) {
  gui_text t = {x, y, color, vyros::arg(text)};
  gui_draw_text(app.window, &t);
}

int32_t fill_width(uint32_t elapsed, int32_t bar_w) {
  uint32_t e = elapsed > app.duration_ms ? app.duration_ms : elapsed;
  int32_t w = (int32_t)(uint32_t)((uint64_t)e * (uint32_t)bar_w / app.duration_ms);
  return w < bar_w ? w : bar_w;
}

void compose_format_line(char* text) {
  Line line = {text, 0};
  line_add(line, "Audio: ");
  line_add_uint(line, app.sample_rate);
  line_add(line, " Hz, ");
  line_add_uint(line, app.bits);
  line_add(line, "-bit, ");
  line_add(line, app.channels == 1 ? "mono" : "stereo");
  line_add(line, " | vol ");
  line_add_uint(line, (uint32_t)app.volume);
  line_add(line, "%");
  line_end(line);
}

void compose_status_line(char* text, const char* path, uint32_t elapsed) {
  Line line = {text, 0};
  line_add(line, path);
  line_add(line, " | ");
  uint32_t shown = app.duration_ms != 0 && elapsed > app.duration_ms ? app.duration_ms : elapsed;
  line_add_time(line, shown);
  line_add(line, "s / ");
  line_add_time(line, app.duration_ms);
  line_add(line, "s | ");
  line_add_uint(line, (uint32_t)app.volume);
  line_add(line, "% | ");
  line_add(line, app.playing ? "playing" : "paused");
  line_end(line);
}

constexpr char kHelpLine[] = VYROS_PLAYER_FOOTER_HELP;
static_assert(sizeof(kHelpLine) <= kLineMax + 1, "the help line fits its buffer");

}  // namespace

extern "C" void render_audio_ui(const char* path) {
  char format_line[kLineMax + 1];
  char status_line[kLineMax + 1];
  char help_line[kLineMax + 1];
  int32_t mid = app.view_h / 2;
  int32_t bar_w = app.view_w - 40;
  if (bar_w < 20) bar_w = 20;
  uint32_t elapsed = (uint32_t)((uint64_t)app.out_pos * 1000 / kOutRate);

  gui_begin(app.window);
  uint32_t background = kBackground;
  gui_clear(app.window, &background);
  fill_rect(20, mid - 8, bar_w, 16, kBarTrack);
  if (app.duration_ms != 0) {
    int32_t fill = fill_width(elapsed, bar_w);
    if (fill > 0) fill_rect(20, mid - 8, fill, 16, kBarFill);
  }
  compose_format_line(format_line);
  draw_text(20, mid - 28, kText, format_line);
  fill_rect(0, app.view_h, app.win_w, kFooterHeight, kFooter);
  compose_status_line(status_line, path, elapsed);
  draw_text(6, app.view_h + 5, kText, status_line);
  memcpy(help_line, kHelpLine, sizeof(kHelpLine));
  draw_text(app.win_w / 2, app.view_h + 5, kHelpText, help_line);
  gui_present(app.window);
}

// ---------------------------------------------------------------------------
// Program and event loop

namespace {

constexpr uint32_t kRedrawIntervalMs = 100;
constexpr uint32_t kPassSleepUs = 10000;
constexpr int32_t kDefaultWidth = 920;
constexpr int32_t kDefaultHeight = 560;
constexpr int32_t kMinViewHeight = 40;

uint32_t ticks_ms() { return (uint32_t)vyros::syscall0(vyros::SYS_ticks); }

void lay_out() {
  gui_size size = {0, 0};
  gui_get_content_size(app.window, &size);
  int32_t w = size.w > 0 ? size.w : kDefaultWidth;
  int32_t h = size.h > 0 ? size.h : kDefaultHeight;
  app.win_w = w;
  app.view_w = w;
  app.view_h = h - kFooterHeight < kMinViewHeight ? kMinViewHeight : h - kFooterHeight;
}

// Pause, and the end of the track: the device stops, the fields stay.
void stop_playing() {
  app.playing = 0;
  app.kept_frames = 0;
  audio_stop();
  app.dirty = 1;
}

void toggle_play() {
  if (app.playing == 1) {
    stop_playing();
  } else {
    app.playing = 1;
    app.dirty = 1;
  }
}

// Acts on one key; returns true when it asks to quit.
bool handle_key(int32_t key) {
  uint32_t low = (uint32_t)key & 0xFF;
  if (low == VYROS_KEY_ESCAPE || low == 'q' || low == 'Q') return true;
  if (low == '+' || low == '=' || key == VYROS_KEY_UP) {
    if (app.volume <= 399) app.volume += 10;
    app.dirty = 1;
  } else if (low == '-' || low == '_' || key == VYROS_KEY_DOWN) {
    if (app.volume > 0) app.volume -= 10;
    app.dirty = 1;
  } else if (low == ' ') {
    toggle_play();
  }
  return false;
}

// Drains pending events into the loop's one event record; returns true
// when one of them asked to quit. Most passes find no event: their one
// poll comes before the loop, which they then never enter.
bool drain_events(gui_event& event) {
  if (gui_poll_event(app.window, &event) <= 0) return false;
  do {
    if (event.type == GUI_EVENT_CLOSE) return true;
    if (event.type == GUI_EVENT_KEY && handle_key(event.key)) return true;
  } while (gui_poll_event(app.window, &event) > 0);
  return false;
}

void redraw_if_due(const char* path) {
  uint32_t now = ticks_ms();
  bool due = app.dirty || app.last_redraw_ms == 0 || now - app.last_redraw_ms >= kRedrawIntervalMs;
  if (!due) return;
  render_audio_ui(path);
  app.last_redraw_ms = now;
  app.dirty = 0;
}

// Sets `running` and makes passes until it is cleared; the test comes at
// the end of a pass, which always runs once.
void run_loop(const char* path) {
  gui_event event = {};
  app.running = 1;
  do {
    lay_out();
    if (drain_events(event)) {
      app.running = 0;
    } else if (app.playing == 1 && audio_pump() == 1) {
      stop_playing();
    }
    redraw_if_due(path);
    usleep(kPassSleepUs);
  } while (app.running == 1);
}

int fail(const char* message) {
  puts(message);
  return 1;
}

// A start-up failure once the track is loaded: the device is stopped if it
// was initialised, then the track is released.
int fail_loaded(const char* message) {
  puts(message);
  if (app.audio_open == 1) audio_stop();
  audio_free();
  return 1;
}

}  // namespace

extern "C" int main(int argc, char** argv) {
  if (argc <= 1 || !argv[1] || !argv[1][0]) return fail("Usage: view_backend_daxo <input.daxo>");
  const char* path = argv[1];
  memset(&app, 0, sizeof(app));
  app.fd = -1;

  if (!audio_load(path)) return fail("view_backend_daxo: failed to load audio");
  if (vyros::syscall0(vyros::SYS_audio_probe) != 0)
    return fail_loaded("view_backend_daxo: no audio hardware detected");
  if (vyros::syscall0(vyros::SYS_audio_init) != 0)
    return fail_loaded("view_backend_daxo: failed to initialize audio hardware");
  app.playing = 1;
  app.audio_open = 1;
  app.last_redraw_ms = 0;
  app.dirty = 1;

  app.window = gui_create("View (DAXO)", VYROS_PLAYER_WINDOW_HELP);
  if (app.window < 0) return fail_loaded("view_backend_daxo: gui_create failed");
  gui_set_continuous_redraw(app.window, 1);
  run_loop(path);

  if (app.audio_open == 1) audio_stop();
  gui_set_continuous_redraw(app.window, 0);
  audio_free();
  return 0;
}

// ---------------------------------------------------------------------------
// Command record, read from the file by the shell.

extern "C" {
extern const char g_cmdmeta_0[92];
__attribute__((section(".vyros.cmdmeta"), used, aligned(32))) const char g_cmdmeta_0[92] =
    "VCMD"
    "\x01\0\0\0"
    "Play a DAXO audio file in a dedicated backend.\0"
    "view_backend_daxo /audio/track.daxo\0";  // the literal's own NUL ends the list
}
static_assert(sizeof(g_cmdmeta_0) == 92);
