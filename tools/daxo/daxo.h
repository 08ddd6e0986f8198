// DAXO audio files on the host: writing them (raw or run-length coded),
// reading their headers, and checking a file by the player's loading rules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace daxo {

constexpr uint32_t kMagic = 0x4441584F;  // file starts with "OXAD"
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kOutputRate = 48000;
// The player's bump heap: both coded blocks must fit side by side.
constexpr uint64_t kPlayerHeapSize = 1048576;
// The player streams raw files through this buffer, converting blocks of
// up to kBlockFrames output frames; a block's source frames must fit in it.
constexpr uint32_t kStreamBufferSize = 32768;
constexpr uint32_t kBlockFrames = 1024;

struct Format {
  uint8_t channels = 2;
  uint8_t bits = 16;
  uint32_t sample_rate = 48000;
  unsigned frame_size() const { return channels * (bits / 8u); }
  bool operator==(const Format&) const = default;
};

enum class Coding : uint8_t { Raw = 0, RunLength = 1 };

// One stored sample as a signed 16-bit value: 8-bit samples (unsigned,
// 128 the zero level) widened as the player widens them.
inline int16_t sample16(const uint8_t* p, unsigned bits) {
  if (bits == 8) return static_cast<int16_t>((int(p[0]) - 128) * 256);
  return static_cast<int16_t>(p[0] | (p[1] << 8));
}

struct Header {
  uint32_t magic;
  uint16_t version;
  uint8_t channels, bits;
  uint32_t sample_rate, frame_count, data_offset, payload_size;
  uint8_t coding;
  uint8_t reserved[7];
};

// Literal and repeat runs, chosen for size. pcm.size() must be a multiple
// of frame_size.
std::vector<uint8_t> rle_encode(const std::vector<uint8_t>& pcm, unsigned frame_size);

// Decodes exactly decoded_size bytes; nullopt when the payload does not.
std::optional<std::vector<uint8_t>> rle_decode(const uint8_t* payload, size_t n,
                                               size_t decoded_size, unsigned frame_size);

// A whole file: header, zero padding up to data_offset (when above 32),
// then the samples or their coded payload.
std::vector<uint8_t> make_file(const Format&, const std::vector<uint8_t>& pcm, Coding,
                               uint32_t data_offset = 32);
// Writes bytes so that the file appears only when complete (a failed
// write leaves nothing); false with a one-line reason in *error.
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
bool write_file(const std::string& path, const Format&, const std::vector<uint8_t>& pcm, Coding,
                std::string* error = nullptr);

Header parse_header(const uint8_t* p);                 // 32 bytes, little-endian
std::vector<uint8_t> serialize_header(const Header&);  // 32 bytes

// A header field as the player checks it, in the order it checks them.
struct FieldCheck {
  const char* name;     // "sample_rate"
  uint64_t number;      // 44100
  std::string value;    // "44100"
  std::string problem;  // why the player refuses it; empty when it passes
};
// The fields up to and including the first one the player refuses.
std::vector<FieldCheck> check_header(const Header&);

struct LoadResult {
  bool ok = false;
  std::string reason;  // why the player would refuse the file; empty when ok
  // Loaded raw files only: why the player cannot play it through (a block
  // that needs more source bytes than the stream buffer); empty when it can.
  std::string stream_problem;
  Format format;
  uint32_t src_frames = 0, out_frames = 0, duration_ms = 0;
  // Coded: the decoded samples. Raw: the sample bytes the file holds, at
  // most frame_count frames (fewer when the file ends early).
  std::vector<uint8_t> pcm;
  bool raw = false;
};

// The player's loading rules, including its heap limit for coded files,
// and for raw files whether it can stream them.
LoadResult check_file(const std::vector<uint8_t>& file);

// Heap bytes a coded file takes while it loads: payload and decoded data.
uint64_t coded_heap_bytes(uint64_t payload_size, uint64_t decoded_size);

// The source frame the player converts for output frame k, worked out in
// 32 bits as the player does.
inline uint32_t source_frame(uint64_t k, uint32_t sample_rate) {
  return uint32_t(k * sample_rate / kOutputRate);
}
// Source bytes the stream's block of n output frames from out_pos spans.
uint64_t block_source_bytes(uint32_t out_pos, uint32_t n, const Format&);
// Length at the player's output rate: source frames at 48000 Hz, rounded up.
uint64_t output_frames(uint64_t source_frames, uint32_t sample_rate);

// Why the player cannot stream a raw file of this format and length to its
// end; empty when it can.
std::string stream_problem(const Format&, uint32_t out_frames);

// The output frame where the first block starts whose source bytes do not
// fit the stream buffer: the player streams a raw file up to there and
// then stalls. nullopt when every block fits.
std::optional<uint32_t> stalling_block(const Format&, uint32_t out_frames);

// The contents of a regular file; nullopt with a reason (a folder, a
// device, a missing file) otherwise.
std::optional<std::vector<uint8_t>> read_bytes(const std::string& path,
                                               std::string* error = nullptr);

}  // namespace daxo
