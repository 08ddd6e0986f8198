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

struct Format {
  uint8_t channels = 2;
  uint8_t bits = 16;
  uint32_t sample_rate = 48000;
  unsigned frame_size() const { return channels * (bits / 8u); }
  bool operator==(const Format&) const = default;
};

enum class Coding : uint8_t { Raw = 0, RunLength = 1 };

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
bool write_file(const std::string& path, const Format&, const std::vector<uint8_t>& pcm,
                Coding);

Header parse_header(const uint8_t* p);                 // 32 bytes, little-endian
std::vector<uint8_t> serialize_header(const Header&);  // 32 bytes

struct LoadResult {
  bool ok = false;
  std::string reason;  // why the player would refuse the file; empty when ok
  Format format;
  uint32_t src_frames = 0, out_frames = 0, duration_ms = 0;
  // Coded: the decoded samples. Raw: the sample bytes the file holds, at
  // most frame_count frames (fewer when the file ends early).
  std::vector<uint8_t> pcm;
  bool raw = false;
};

// The player's loading rules, including its heap limit for coded files.
LoadResult check_file(const std::vector<uint8_t>& file);

// Samples of a WAV file (libsndfile). 8-bit files give unsigned 8-bit
// samples, everything else signed 16-bit little-endian; more than two
// channels keep the first two. nullopt when the file cannot be read.
std::optional<std::vector<uint8_t>> read_wav(const std::string& path, Format* fmt);

// Converts samples between formats: width, channel count (stereo to mono
// averages) and rate (output frame k takes source frame floor(k*from/to)).
std::vector<uint8_t> convert(const std::vector<uint8_t>& pcm, const Format& from,
                             const Format& to);

std::optional<std::vector<uint8_t>> read_bytes(const std::string& path);

}  // namespace daxo
