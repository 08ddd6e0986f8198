// DAXO audio files on the host: writing them (raw or run-length coded),
// reading their headers, and checking a file by the player's loading rules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <vyros/daxo_format.h>

namespace daxo {

// The format's constants and the player's limits (<vyros/daxo_format.h>).
constexpr uint32_t kMagic = VYROS_DAXO_MAGIC;
constexpr uint32_t kHeaderSize = VYROS_DAXO_HEADER_BYTES;
constexpr uint32_t kOutputRate = VYROS_DAXO_OUTPUT_RATE;
constexpr uint64_t kPlayerHeapSize = VYROS_DAXO_PLAYER_HEAP_BYTES;
constexpr uint32_t kStreamBufferSize = VYROS_DAXO_STREAM_BUFFER_BYTES;
constexpr uint32_t kBlockFrames = VYROS_DAXO_BLOCK_FRAMES;
// The source spans of full blocks repeat with this period in blocks:
// 48000 / gcd(1024, 48000), whatever the source rate.
constexpr uint32_t kStreamPatternBlocks = kOutputRate / std::gcd(kBlockFrames, kOutputRate);
// The highest rate the player streams in any format: at it, a block's 1024
// output frames span the whole stream buffer of one-byte frames.
constexpr uint32_t kMaxStreamRate = kStreamBufferSize / kBlockFrames * kOutputRate;

struct Format {
  uint8_t channels = 2;
  uint8_t bits = 16;
  uint32_t sample_rate = 48000;
  unsigned frame_size() const { return channels * (bits / 8u); }
  bool operator==(const Format&) const = default;
};

enum class Coding : uint8_t {
  Raw = VYROS_DAXO_CODING_RAW,
  RunLength = VYROS_DAXO_CODING_RUN_LENGTH
};

// One stored sample as a signed 16-bit value: 8-bit samples (unsigned,
// 128 the zero level) widened as the player widens them.
inline int16_t sample16(const uint8_t* p, unsigned bits) {
  if (bits == 8) return static_cast<int16_t>((int(p[0]) - 128) * 256);
  return static_cast<int16_t>(p[0] | (p[1] << 8));
}

using Header = daxo_header;

// Literal and repeat runs, chosen for size. pcm.size() must be a multiple
// of frame_size.
std::vector<uint8_t> rle_encode(const std::vector<uint8_t>& pcm, unsigned frame_size);

// Decodes exactly decoded_size bytes; nullopt when the payload does not.
std::optional<std::vector<uint8_t>> rle_decode(const uint8_t* payload, size_t n,
                                               size_t decoded_size, unsigned frame_size);

// The header of a file holding frames frames in a payload of payload_size
// bytes.
Header make_header(const Format&, uint32_t frames, uint32_t payload_size, Coding,
                   uint32_t data_offset = 32);
// A whole file: header, zero padding up to data_offset (when above 32),
// then the samples or their coded payload.
std::vector<uint8_t> make_file(const Format&, const std::vector<uint8_t>& pcm, Coding,
                               uint32_t data_offset = 32);
// Writes bytes so that the file appears only when complete (a failed
// write leaves nothing); false with a one-line reason in *error.
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
bool write_file(const std::string& path, const Format&, const std::vector<uint8_t>& pcm, Coding,
                std::string* error = nullptr);
// Creates the folders above path; false with a one-line reason.
bool make_parent_folder(const std::string& path, std::string* error);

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
  // Whole frames of samples the file holds: at most frame_count, fewer
  // when a raw file ends early.
  uint64_t stored_frames = 0;
  std::optional<Header> header;  // once the file holds one
  uint64_t data_start = 0;       // file offset of the samples or the payload
  // Coded: the decoded samples. Raw, from check_file: the sample bytes the
  // file holds, at most frame_count frames; from check_stream: empty.
  std::vector<uint8_t> pcm;
  bool raw = false;
};

// The player's loading rules, including its heap limit for coded files,
// and for raw files whether it can stream them.
LoadResult check_file(const std::vector<uint8_t>& file);
// The same rules on a file read from its start, reading only what the
// player reads before it plays: the header and a coded file's payload. A
// raw file's samples are not read; file_size (nullopt: read to the end to
// count them) tells how many it holds.
LoadResult check_stream(std::istream& file, std::optional<uint64_t> file_size);
// check_stream on a regular file by name ("-": standard input); nullopt
// with a reason, as read_bytes gives, when it cannot be opened.
std::optional<LoadResult> check_path(const std::string& path, std::string* error = nullptr);

// The stored samples of a raw file checked by check_path (stored_frames
// whole frames from its data start), read in order.
class RawSamples {
 public:
  RawSamples(const std::string& path, const LoadResult& raw);
  ~RawSamples();
  // Fills up to n bytes; fewer only at the end of the samples, or when the
  // file can no longer be read (failed() then tells).
  size_t read(uint8_t* into, size_t n);
  bool failed() const { return failed_; }

 private:
  std::unique_ptr<std::ifstream> in_;
  uint64_t left_;
  bool failed_ = false;
};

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
// Why a path is no regular file that can be read ("no such file", "is a
// folder, not a file", ...); empty when it is one.
std::string unreadable_reason(const std::string& path);

// Whether writing output would overwrite input: the same file through any
// link, the input "-" meaning standard input when that is a file. False
// for the output "-" (standard output) and /dev/null.
bool same_file(const std::string& input, const std::string& output);

}  // namespace daxo
