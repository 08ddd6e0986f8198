#include "daxo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "file_clash.h"
#include "output_file.h"

namespace daxo {
namespace {

// Built from single bytes, so the result does not depend on the host's byte order or on p being
// aligned.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(v & 0xFF);
  out.push_back(v >> 8);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}

bool same_frame(const uint8_t* a, const uint8_t* b, unsigned f) {
  return std::memcmp(a, b, f) == 0;
}

// Identical frames starting at frame i, at most 128.
size_t repeat_length(const std::vector<uint8_t>& pcm, size_t i, size_t frames, unsigned f) {
  // Frame i always matches itself, so the result is at least 1. The cap of 128 keeps the control
  // byte 1 - n at -127 or above; -128 has another meaning in rle_decode.
  size_t n = 1;
  while (i + n < frames && n < 128 && same_frame(&pcm[i * f], &pcm[(i + n) * f], f)) ++n;
  return n;
}

// A repeat item pays for itself once it covers this many frames: for
// one-byte frames a pair is cheaper left inside a literal run.
size_t min_repeat(unsigned f) { return f == 1 ? 3 : 2; }

void emit_literal(std::vector<uint8_t>& out, const std::vector<uint8_t>& pcm, size_t first,
                  size_t count, unsigned f) {
  // A control byte of n - 1 announces n literal frames, so long stretches are split: 300 frames
  // become items of 128, 128 and 44 with control bytes 127, 127 and 43. A count of 0 writes
  // nothing.
  while (count > 0) {
    size_t n = std::min<size_t>(count, 128);
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), pcm.begin() + first * f, pcm.begin() + (first + n) * f);
    first += n;
    count -= n;
  }
}

// Heap bytes the player's bump allocator takes for a request.
uint64_t heap_block(uint64_t n) { return ((n == 0 ? 1 : n) + 4 + 7) & ~uint64_t(7); }

// Fields filled in before the failure, such as the header and format, stay in the result so that a
// caller can still describe the file; only the samples are dropped.
LoadResult refuse(LoadResult r, const std::string& reason) {
  r.ok = false;
  r.reason = reason;
  r.pcm.clear();
  return r;
}

}  // namespace

// Codes whole frames of f bytes; a partial frame at the end is left out, and a frame size of 0
// gives an empty result.
std::vector<uint8_t> rle_encode(const std::vector<uint8_t>& pcm, unsigned f) {
  std::vector<uint8_t> out;
  if (f == 0) return out;
  size_t frames = pcm.size() / f;
  // Frames from literal_start up to i have been passed over but not yet written; they go out as
  // literals just before the next repeat item, or at the end.
  size_t literal_start = 0, i = 0;
  while (i < frames) {
    size_t run = repeat_length(pcm, i, frames, f);
    // With one-byte frames 5 5 7 7 7, the pair of 5s is too short and stays pending. The three 7s
    // then flush it as 1 5 5 and follow as -2 7, five bytes in all.
    if (run < min_repeat(f)) {
      ++i;
      continue;
    }
    emit_literal(out, pcm, literal_start, i - literal_start, f);
    out.push_back(static_cast<uint8_t>(1 - int(run)));  // -1 .. -127
    out.insert(out.end(), pcm.begin() + i * f, pcm.begin() + (i + 1) * f);
    i += run;
    literal_start = i;
  }
  emit_literal(out, pcm, literal_start, frames - literal_start, f);
  return out;
}

// Expands items until exactly decoded_size bytes exist, or gives nullopt. Payload bytes left over
// once that size is reached are ignored.
std::optional<std::vector<uint8_t>> rle_decode(const uint8_t* payload, size_t n,
                                               size_t decoded_size, unsigned f) {
  std::vector<uint8_t> out;
  out.reserve(decoded_size);
  size_t in = 0;
  while (in < n && out.size() < decoded_size) {
    int8_t c = static_cast<int8_t>(payload[in]);
    // This control byte carries no data and is skipped alone; read as a repeat it would mean 129
    // frames, more than rle_encode ever writes.
    if (c == -128) {
      ++in;
      continue;
    }
    size_t frames = c >= 0 ? size_t(c) + 1 : size_t(1 - c);
    // A literal item stores all its frames, a repeat item just one: with 4-byte frames, control
    // byte -2 reads 4 bytes and writes 12.
    size_t item_bytes = c >= 0 ? frames * f : f;
    // Both limits are checked before any copying, so an item can neither read past the payload nor
    // grow the output beyond decoded_size.
    if (in + 1 + item_bytes > n || out.size() + frames * f > decoded_size) return std::nullopt;
    const uint8_t* data = payload + in + 1;
    if (c >= 0) {
      out.insert(out.end(), data, data + item_bytes);
    } else {
      for (size_t k = 0; k < frames; ++k) out.insert(out.end(), data, data + f);
    }
    in += 1 + item_bytes;
  }
  // Reached with too few bytes when the payload ends before the frames do.
  if (out.size() != decoded_size) return std::nullopt;
  return out;
}

std::vector<uint8_t> serialize_header(const Header& h) {
  std::vector<uint8_t> out;
  put32(out, h.magic);
  put16(out, h.version);
  out.push_back(h.channels);
  out.push_back(h.bits);
  put32(out, h.sample_rate);
  put32(out, h.frame_count);
  put32(out, h.data_offset);
  put32(out, h.payload_size);
  out.push_back(h.coding);
  out.insert(out.end(), h.reserved, h.reserved + sizeof h.reserved);
  return out;
}

Header parse_header(const uint8_t* p) {
#define AT(field) (p + offsetof(Header, field))
  Header h{};
  h.magic = get32(AT(magic));
  h.version = get16(AT(version));
  h.channels = *AT(channels);
  h.bits = *AT(bits);
  h.sample_rate = get32(AT(sample_rate));
  h.frame_count = get32(AT(frame_count));
  h.data_offset = get32(AT(data_offset));
  h.payload_size = get32(AT(payload_size));
  h.coding = *AT(coding);
  std::memcpy(h.reserved, AT(reserved), sizeof h.reserved);
  return h;
#undef AT
}

Header make_header(const Format& fmt, uint32_t frames, uint32_t payload_size, Coding coding,
                   uint32_t data_offset) {
  Header h{};
  h.magic = kMagic;
  h.version = VYROS_DAXO_VERSION;
  h.channels = fmt.channels;
  h.bits = fmt.bits;
  h.sample_rate = fmt.sample_rate;
  h.frame_count = frames;
  h.data_offset = data_offset;
  h.payload_size = payload_size;
  h.coding = static_cast<uint8_t>(coding);
  return h;
}

std::vector<uint8_t> make_file(const Format& fmt, const std::vector<uint8_t>& pcm, Coding coding,
                               uint32_t data_offset) {
  unsigned f = fmt.frame_size();
  std::vector<uint8_t> payload = coding == Coding::Raw ? pcm : rle_encode(pcm, f);
  uint32_t frames = f ? static_cast<uint32_t>(pcm.size() / f) : 0;
  std::vector<uint8_t> file = serialize_header(
      make_header(fmt, frames, static_cast<uint32_t>(payload.size()), coding, data_offset));
  // The gap up to the data is filled with zeros. With an offset inside the header the payload
  // follows the header directly, which agrees with check_stream raising such an offset to the
  // header size.
  if (data_offset > kHeaderSize) file.resize(data_offset, 0);
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  vyros::OutputFile file(path);
  // This default message serves when the stream fails; commit gets the same string to replace with
  // its own reason.
  std::string why = file.error().empty() ? "cannot write " + path : file.error();
  if (file.error().empty()) {
    std::ofstream out(file.temp_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes what is still buffered, so a late write error shows in the stream state only
    // after this. Testing out earlier could commit an incomplete file.
    out.close();
    if (out && file.commit(&why)) return true;
  }
  if (error) *error = why;
  return false;
}

bool make_parent_folder(const std::string& path, std::string* error) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // A bare file name has no parent and succeeds with ec clear. The return value of
  // create_directories is not used, because it is false for a folder that already exists.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec && error) *error = "cannot create folder " + parent.string() + ": " + ec.message();
  return !ec;
}

bool write_file(const std::string& path, const Format& fmt, const std::vector<uint8_t>& pcm,
                Coding coding, std::string* error) {
  return write_bytes(path, make_file(fmt, pcm, coding), error);
}

std::string unreadable_reason(const std::string& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return "no such file";
  if (std::filesystem::is_directory(status)) return "is a folder, not a file";
  if (!std::filesystem::is_regular_file(status)) return "is not a regular file";  // may never end
  return "";
}

std::optional<std::vector<uint8_t>> read_bytes(const std::string& path, std::string* error) {
  std::string why = unreadable_reason(path);
  if (why.empty()) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // The test is on in, not on bytes: inserting an empty buffer sets the fail bit of bytes, and
    // an empty file should still give an empty vector rather than an error.
    if (in && (bytes << in.rdbuf(), !in.bad())) {
      std::string s = std::move(bytes).str();
      return std::vector<uint8_t>(s.begin(), s.end());
    }
    why = "cannot be read";
  }
  if (error) *error = path + ": " + why;
  return std::nullopt;
}

bool same_file(const std::string& input, const std::string& output) {
  if (output == "-") return false;
  std::vector<vyros::NamedFile> in =
      input == "-" ? vyros::standard_input_file() : std::vector<vyros::NamedFile>{{"", input}};
  return !vyros::file_clash(in, {{"", output}}).empty();
}

// Payload and decoded samples are held at the same time, so both blocks count. Sizes 10 and 100
// take 16 and 104 bytes, 120 together.
uint64_t coded_heap_bytes(uint64_t payload_size, uint64_t decoded_size) {
  return heap_block(payload_size) + heap_block(decoded_size);
}

// Counts from the first to the last source frame the block touches, both included, so n must be at
// least 1. For 480 frames from position 0 at 44100 Hz with 4-byte frames, the last source frame is
// 440, giving 441 * 4 = 1764 bytes.
uint64_t block_source_bytes(uint32_t out_pos, uint32_t n, const Format& fmt) {
  uint32_t first = source_frame(out_pos, fmt.sample_rate);
  uint32_t last = source_frame(uint64_t(out_pos) + n - 1, fmt.sample_rate);
  return uint32_t((last - first + 1) * fmt.frame_size());
}

std::vector<FieldCheck> check_header(const Header& h) {
  auto hex = [](uint64_t v, int digits) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return std::string(s);
  };
  const FieldCheck all[] = {
      {"magic", h.magic, hex(h.magic, 8), h.magic == kMagic ? "" : "bad magic: not a DAXO file"},
      {"version", h.version, std::to_string(h.version),
       h.version == VYROS_DAXO_VERSION ? "" : "unsupported version"},
      {"channels", h.channels, std::to_string(h.channels),
       h.channels == 1 || h.channels == 2 ? "" : "channels not 1 or 2"},
      {"bits", h.bits, std::to_string(h.bits),
       h.bits == 8 || h.bits == 16 ? "" : "bits not 8 or 16"},
      {"sample_rate", h.sample_rate, std::to_string(h.sample_rate),
       h.sample_rate ? "" : "sample rate 0"},
      {"frame_count", h.frame_count, std::to_string(h.frame_count),
       h.frame_count ? "" : "frame count 0"},
      {"payload_size", h.payload_size, std::to_string(h.payload_size),
       h.payload_size ? "" : "payload size 0"},
      {"coding", h.coding, hex(h.coding, 2),
       (h.coding & VYROS_DAXO_CODING_MASK) <= VYROS_DAXO_CODING_RUN_LENGTH ? "" : "unknown coding"},
      {"data_offset", h.data_offset, std::to_string(h.data_offset), ""},
  };
  std::vector<FieldCheck> out;
  for (const FieldCheck& f : all) {
    out.push_back(f);
    if (!f.problem.empty()) break;
  }
  return out;
}

// Blocks start at multiples of kBlockFrames; the spans of full blocks repeat
// every kStreamPatternBlocks, so those and the last, shorter block decide.
std::optional<uint32_t> stalling_block(const Format& fmt, uint32_t out_frames) {
  uint32_t full_blocks = out_frames / kBlockFrames, rest = out_frames % kBlockFrames;
  auto stalls = [&](uint32_t block, uint32_t n) {
    return block_source_bytes(block * kBlockFrames, n, fmt) > kStreamBufferSize;
  };
  for (uint32_t b = 0; b < std::min(full_blocks, kStreamPatternBlocks); ++b)
    if (stalls(b, kBlockFrames)) return b * kBlockFrames;
  // The short last block is tested with its own size, as it may fit where a full block would not.
  if (rest && stalls(full_blocks, rest)) return full_blocks * kBlockFrames;
  return std::nullopt;
}

// Rounds up, so that a partial output frame still counts: one source frame at 44100 Hz gives
// (48000 + 44099) / 44100 = 2. The sample rate must not be 0, which check_header has already
// refused.
uint64_t output_frames(uint64_t source_frames, uint32_t sample_rate) {
  return (source_frames * kOutputRate + sample_rate - 1) / sample_rate;
}

std::string stream_problem(const Format& fmt, uint32_t out_frames) {
  std::optional<uint32_t> at = stalling_block(fmt, out_frames);
  if (!at) return "";
  // Takes the same block size stalling_block used, so the byte count in the message is the one
  // that exceeded the buffer.
  uint32_t n = std::min(out_frames - *at, kBlockFrames);
  std::ostringstream why;
  why << "cannot stream: the block at " << uint64_t(*at) * 1000 / kOutputRate << " ms needs "
      << block_source_bytes(*at, n, fmt) << " source bytes, more than the " << kStreamBufferSize
      << "-byte stream buffer, and the player stalls there";
  return why.str();
}

namespace {

// Reads up to n bytes; fewer only at the end of the stream.
size_t read_some(std::istream& in, uint8_t* into, size_t n) {
  in.read(reinterpret_cast<char*>(into), std::streamsize(n));
  return size_t(in.gcount());
}

// Skips up to n bytes; the count skipped.
uint64_t skip(std::istream& in, uint64_t n) {
  // Reads and discards instead of seeking, so it also works on a pipe. With UINT64_MAX as the
  // limit it counts everything left in the stream.
  uint8_t scratch[4096];
  uint64_t done = 0;
  while (done < n) {
    size_t got = read_some(in, scratch, size_t(std::min<uint64_t>(n - done, sizeof scratch)));
    if (got == 0) break;
    done += got;
  }
  return done;
}

// A stream over bytes in memory, without copying them.
struct MemoryBuffer : std::streambuf {
  explicit MemoryBuffer(const std::vector<uint8_t>& bytes) {
    // The cast is there because setg takes non-const pointers; the bytes must outlive this buffer.
    char* p = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(p, p, p + bytes.size());
  }
  // The absolute seekg in check_stream ends up here; the base class version would just fail. A
  // position equal to the size is allowed, so data may start exactly at the end.
  pos_type seekpos(pos_type at, std::ios_base::openmode) override {
    if (at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + at, egptr());
    return at;
  }
};

}  // namespace

LoadResult check_stream(std::istream& in, std::optional<uint64_t> file_size) {
  LoadResult r;
  uint8_t header[kHeaderSize];
  if (read_some(in, header, kHeaderSize) < kHeaderSize)
    return refuse(r, "file shorter than its header");
  const Header& h = r.header.emplace(parse_header(header));
  std::vector<FieldCheck> fields = check_header(h);
  if (!fields.back().problem.empty()) return refuse(r, fields.back().problem);
  r.format = {h.channels, h.bits, h.sample_rate};
  r.src_frames = h.frame_count;
  r.data_start = std::max<uint32_t>(h.data_offset, kHeaderSize);
  uint64_t gap = r.data_start - kHeaderSize;
  bool reached = file_size ? *file_size >= r.data_start && in.seekg(std::streamoff(r.data_start))
                           : skip(in, gap) == gap;
  if (!reached) return refuse(r, "data offset beyond end of file");

  unsigned f = r.format.frame_size();
  uint64_t sample_bytes = uint64_t(h.channels) * h.frame_count * (h.bits / 8u);
  uint64_t source_frames;
  if ((h.coding & VYROS_DAXO_CODING_MASK) == VYROS_DAXO_CODING_RAW) {
    r.raw = true;
    uint64_t rest = file_size ? *file_size - r.data_start : skip(in, UINT64_MAX);
    r.stored_frames = std::min(rest, sample_bytes) / f;
    source_frames = h.frame_count;
  } else {
    if (heap_block(h.payload_size) > kPlayerHeapSize)
      return refuse(r, "payload too large for the heap");
    std::vector<uint8_t> payload(h.payload_size);
    if (read_some(in, payload.data(), payload.size()) < payload.size())
      return refuse(r, "payload truncated");
    if (sample_bytes > 0xFFFFFFFFull) return refuse(r, "decoded size overflows 32 bits");
    if (coded_heap_bytes(h.payload_size, sample_bytes) > kPlayerHeapSize)
      return refuse(r, "decoded data too large for the heap");
    auto decoded = rle_decode(payload.data(), payload.size(), sample_bytes, f);
    if (!decoded) return refuse(r, "payload does not decode to the frame count");
    r.pcm = std::move(*decoded);
    source_frames = r.stored_frames = r.pcm.size() / f;
  }
  uint64_t out = output_frames(source_frames, h.sample_rate);
  if (out > 0xFFFFFFFFull) return refuse(r, "track too long at 48000 Hz");
  r.out_frames = static_cast<uint32_t>(out);
  r.duration_ms = static_cast<uint32_t>(uint64_t(r.out_frames) * 1000 / kOutputRate);
  if (r.raw) r.stream_problem = stream_problem(r.format, r.out_frames);
  r.ok = true;
  return r;
}

LoadResult check_file(const std::vector<uint8_t>& file) {
  MemoryBuffer buffer(file);
  std::istream in(&buffer);
  LoadResult r = check_stream(in, file.size());
  // check_stream leaves pcm empty for raw files, so the samples are copied here, up to the
  // header's length or the end of the file.
  if (r.ok && r.raw) {
    auto first = file.begin() + long(r.data_start);
    uint64_t have = std::min<uint64_t>(file.size() - r.data_start,
                                       uint64_t(r.src_frames) * r.format.frame_size());
    r.pcm.assign(first, first + long(have));
  }
  return r;
}

std::optional<LoadResult> check_path(const std::string& path, std::string* error) {
  if (path == "-") return check_stream(std::cin, std::nullopt);
  // Opened only once it is known to be a regular file: opening a FIFO
  // waits for a writer.
  std::string why = unreadable_reason(path);
  std::ifstream in;
  if (why.empty()) in.open(path, std::ios::binary);
  if (why.empty() && !in) why = "cannot be read";
  if (!why.empty()) {
    if (error) *error = path + ": " + why;
    return std::nullopt;
  }
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  return check_stream(in, size);
}

// Opens the file again and moves to its samples. left_ covers whole stored frames only, so read
// never returns trailing bytes.
RawSamples::RawSamples(const std::string& path, const LoadResult& r)
    : in_(std::make_unique<std::ifstream>(path, std::ios::binary)),
      left_(r.stored_frames * r.format.frame_size()) {
  failed_ = !in_->seekg(std::streamoff(r.data_start));
}

RawSamples::~RawSamples() = default;

size_t RawSamples::read(uint8_t* into, size_t n) {
  if (failed_) return 0;
  size_t got = read_some(*in_, into, size_t(std::min<uint64_t>(left_, n)));
  left_ -= got;
  // A short read is normal once left_ reaches 0: asking for 4096 with 100 left returns 100 without
  // failing. If bytes were still due, the file gave less than check_stream counted, and later
  // reads return 0.
  if (got < n && left_ > 0) failed_ = true;
  return got;
}

}  // namespace daxo
