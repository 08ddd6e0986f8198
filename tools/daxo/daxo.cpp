#include "daxo.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace daxo {
namespace {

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
  size_t n = 1;
  while (i + n < frames && n < 128 && same_frame(&pcm[i * f], &pcm[(i + n) * f], f)) ++n;
  return n;
}

// A repeat item pays for itself once it covers this many frames: for
// one-byte frames a pair is cheaper left inside a literal run.
size_t min_repeat(unsigned f) { return f == 1 ? 3 : 2; }

void emit_literal(std::vector<uint8_t>& out, const std::vector<uint8_t>& pcm, size_t first,
                  size_t count, unsigned f) {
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

LoadResult refuse(LoadResult r, const char* reason) {
  r.ok = false;
  r.reason = reason;
  r.pcm.clear();
  return r;
}

int16_t widen(uint8_t u) { return static_cast<int16_t>((int(u) - 128) * 256); }
uint8_t narrow(int16_t s) { return static_cast<uint8_t>((s >> 8) + 128); }

int16_t sample_at(const std::vector<uint8_t>& pcm, const Format& fmt, size_t frame,
                  unsigned ch) {
  size_t at = frame * fmt.frame_size() + ch * (fmt.bits / 8u);
  if (fmt.bits == 8) return widen(pcm[at]);
  return static_cast<int16_t>(get16(&pcm[at]));
}

}  // namespace

std::vector<uint8_t> rle_encode(const std::vector<uint8_t>& pcm, unsigned f) {
  std::vector<uint8_t> out;
  if (f == 0) return out;
  size_t frames = pcm.size() / f;
  size_t literal_start = 0, i = 0;
  while (i < frames) {
    size_t run = repeat_length(pcm, i, frames, f);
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

std::optional<std::vector<uint8_t>> rle_decode(const uint8_t* payload, size_t n,
                                               size_t decoded_size, unsigned f) {
  std::vector<uint8_t> out;
  out.reserve(decoded_size);
  size_t in = 0;
  while (in < n && out.size() < decoded_size) {
    int8_t c = static_cast<int8_t>(payload[in]);
    if (c == -128) {
      ++in;
      continue;
    }
    size_t frames = c >= 0 ? size_t(c) + 1 : size_t(1 - c);
    size_t item_bytes = c >= 0 ? frames * f : f;
    if (in + 1 + item_bytes > n || out.size() + frames * f > decoded_size) return std::nullopt;
    const uint8_t* data = payload + in + 1;
    if (c >= 0) {
      out.insert(out.end(), data, data + item_bytes);
    } else {
      for (size_t k = 0; k < frames; ++k) out.insert(out.end(), data, data + f);
    }
    in += 1 + item_bytes;
  }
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
  out.insert(out.end(), h.reserved, h.reserved + 7);
  return out;
}

Header parse_header(const uint8_t* p) {
  Header h{};
  h.magic = get32(p);
  h.version = get16(p + 4);
  h.channels = p[6];
  h.bits = p[7];
  h.sample_rate = get32(p + 8);
  h.frame_count = get32(p + 12);
  h.data_offset = get32(p + 16);
  h.payload_size = get32(p + 20);
  h.coding = p[24];
  std::memcpy(h.reserved, p + 25, 7);
  return h;
}

std::vector<uint8_t> make_file(const Format& fmt, const std::vector<uint8_t>& pcm,
                               Coding coding, uint32_t data_offset) {
  unsigned f = fmt.frame_size();
  std::vector<uint8_t> payload = coding == Coding::Raw ? pcm : rle_encode(pcm, f);
  Header h{};
  h.magic = kMagic;
  h.version = 1;
  h.channels = fmt.channels;
  h.bits = fmt.bits;
  h.sample_rate = fmt.sample_rate;
  h.frame_count = f ? static_cast<uint32_t>(pcm.size() / f) : 0;
  h.data_offset = data_offset;
  h.payload_size = static_cast<uint32_t>(payload.size());
  h.coding = static_cast<uint8_t>(coding);
  std::vector<uint8_t> file = serialize_header(h);
  if (data_offset > kHeaderSize) file.resize(data_offset, 0);
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

bool write_file(const std::string& path, const Format& fmt, const std::vector<uint8_t>& pcm,
                Coding coding) {
  std::vector<uint8_t> file = make_file(fmt, pcm, coding);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  return bool(out.flush());
}

std::optional<std::vector<uint8_t>> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

LoadResult check_file(const std::vector<uint8_t>& file) {
  LoadResult r;
  if (file.size() < kHeaderSize) return refuse(r, "file shorter than its header");
  Header h = parse_header(file.data());
  if (h.magic != kMagic) return refuse(r, "bad magic");
  if (h.version != 1) return refuse(r, "unsupported version");
  if (h.channels != 1 && h.channels != 2) return refuse(r, "channels not 1 or 2");
  if (h.bits != 8 && h.bits != 16) return refuse(r, "bits not 8 or 16");
  if (h.sample_rate == 0) return refuse(r, "sample rate 0");
  if (h.frame_count == 0) return refuse(r, "frame count 0");
  if (h.payload_size == 0) return refuse(r, "payload size 0");
  r.format = {h.channels, h.bits, h.sample_rate};
  r.src_frames = h.frame_count;
  unsigned coding = h.coding & 0x0F;
  if (coding > 1) return refuse(r, "unknown coding");
  uint64_t data_start = std::max<uint32_t>(h.data_offset, kHeaderSize);
  if (data_start > file.size()) return refuse(r, "data offset beyond end of file");

  unsigned f = r.format.frame_size();
  uint64_t sample_bytes = uint64_t(h.channels) * h.frame_count * (h.bits / 8u);
  uint64_t source_frames;
  if (coding == 0) {
    r.raw = true;
    uint64_t have = std::min<uint64_t>(file.size() - data_start, sample_bytes);
    r.pcm.assign(file.begin() + data_start, file.begin() + data_start + have);
    source_frames = h.frame_count;
  } else {
    if (heap_block(h.payload_size) > kPlayerHeapSize) return refuse(r, "payload too large for the heap");
    if (data_start + h.payload_size > file.size()) return refuse(r, "payload truncated");
    if (sample_bytes > 0xFFFFFFFFull) return refuse(r, "decoded size overflows 32 bits");
    if (heap_block(h.payload_size) + heap_block(sample_bytes) > kPlayerHeapSize)
      return refuse(r, "decoded data too large for the heap");
    auto decoded = rle_decode(file.data() + data_start, h.payload_size, sample_bytes, f);
    if (!decoded) return refuse(r, "payload does not decode to the frame count");
    r.pcm = std::move(*decoded);
    source_frames = r.pcm.size() / f;
  }
  uint64_t out = (source_frames * kOutputRate + h.sample_rate - 1) / h.sample_rate;
  if (out > 0xFFFFFFFFull) return refuse(r, "track too long at 48000 Hz");
  r.out_frames = static_cast<uint32_t>(out);
  r.duration_ms = static_cast<uint32_t>(uint64_t(r.out_frames) * 1000 / kOutputRate);
  r.ok = true;
  return r;
}

std::optional<std::vector<uint8_t>> read_wav(const std::string& path, Format* fmt) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) return std::nullopt;
  if (info.channels < 1 || info.frames < 0 || info.samplerate <= 0) {
    sf_close(sf);
    return std::nullopt;
  }
  int subtype = info.format & SF_FORMAT_SUBMASK;
  bool eight_bit = subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8;
  unsigned in_ch = static_cast<unsigned>(info.channels);
  unsigned out_ch = std::min(in_ch, 2u);

  std::vector<short> interleaved(size_t(info.frames) * in_ch);
  sf_count_t got = sf_readf_short(sf, interleaved.data(), info.frames);
  sf_close(sf);
  if (got < 0) return std::nullopt;

  std::vector<uint8_t> pcm;
  pcm.reserve(size_t(got) * out_ch * (eight_bit ? 1 : 2));
  for (sf_count_t i = 0; i < got; ++i) {
    for (unsigned c = 0; c < out_ch; ++c) {
      short s = interleaved[size_t(i) * in_ch + c];
      if (eight_bit) {
        pcm.push_back(narrow(s));
      } else {
        pcm.push_back(static_cast<uint16_t>(s) & 0xFF);
        pcm.push_back(static_cast<uint16_t>(s) >> 8);
      }
    }
  }
  fmt->channels = static_cast<uint8_t>(out_ch);
  fmt->bits = eight_bit ? 8 : 16;
  fmt->sample_rate = static_cast<uint32_t>(info.samplerate);
  return pcm;
}

std::vector<uint8_t> convert(const std::vector<uint8_t>& pcm, const Format& from,
                             const Format& to) {
  if (from == to) return pcm;
  size_t in_frames = pcm.size() / from.frame_size();
  size_t out_frames =
      size_t((uint64_t(in_frames) * to.sample_rate + from.sample_rate - 1) / from.sample_rate);
  std::vector<uint8_t> out;
  out.reserve(out_frames * to.frame_size());
  for (size_t k = 0; k < out_frames; ++k) {
    size_t src = std::min(size_t(uint64_t(k) * from.sample_rate / to.sample_rate), in_frames - 1);
    int left = sample_at(pcm, from, src, 0);
    int right = from.channels == 2 ? sample_at(pcm, from, src, 1) : left;
    int values[2] = {to.channels == 1 ? (left + right) / 2 : left, right};
    for (unsigned c = 0; c < to.channels; ++c) {
      int16_t s = static_cast<int16_t>(values[c]);
      if (to.bits == 8) {
        out.push_back(narrow(s));
      } else {
        out.push_back(static_cast<uint16_t>(s) & 0xFF);
        out.push_back(static_cast<uint16_t>(s) >> 8);
      }
    }
  }
  return out;
}

}  // namespace daxo
