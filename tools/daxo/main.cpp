// daxo: makes DAXO files from WAV files and describes existing ones.
//
//   daxo encode [--raw|--rle] [--bits 8|16] [--channels 1|2] [--rate HZ] IN.wav OUT.daxo
//   daxo info FILE.daxo
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daxo.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: daxo encode [--raw|--rle] [--bits 8|16] [--channels 1|2] "
               "[--rate HZ] IN.wav OUT.daxo\n"
               "       daxo info FILE.daxo\n");
  return 2;
}

bool parse_number(const char* text, unsigned long max, unsigned long* value) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (!*text || *end || v == 0 || v > max) return false;
  *value = v;
  return true;
}

struct EncodeOptions {
  daxo::Coding coding = daxo::Coding::RunLength;
  unsigned bits = 0, channels = 0;  // 0: keep the input's
  unsigned long rate = 0;
  std::vector<std::string> files;
};

bool parse_encode(int argc, char** argv, EncodeOptions* o) {
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    unsigned long v = 0;
    bool has_value = i + 1 < argc;
    if (a == "--raw") {
      o->coding = daxo::Coding::Raw;
    } else if (a == "--rle") {
      o->coding = daxo::Coding::RunLength;
    } else if (a == "--bits" && has_value && parse_number(argv[i + 1], 16, &v) &&
               (v == 8 || v == 16)) {
      o->bits = unsigned(v), ++i;
    } else if (a == "--channels" && has_value && parse_number(argv[i + 1], 2, &v)) {
      o->channels = unsigned(v), ++i;
    } else if (a == "--rate" && has_value && parse_number(argv[i + 1], 0xFFFFFFFFul, &v)) {
      o->rate = v, ++i;
    } else if (a.rfind("--", 0) == 0) {
      return false;
    } else {
      o->files.push_back(a);
    }
  }
  return o->files.size() == 2;
}

int encode(int argc, char** argv) {
  EncodeOptions o;
  if (!parse_encode(argc, argv, &o)) return usage();
  daxo::Format in_fmt;
  auto pcm = daxo::read_wav(o.files[0], &in_fmt);
  if (!pcm) {
    std::fprintf(stderr, "daxo: cannot read %s\n", o.files[0].c_str());
    return 1;
  }
  daxo::Format out_fmt = in_fmt;
  if (o.bits) out_fmt.bits = uint8_t(o.bits);
  if (o.channels) out_fmt.channels = uint8_t(o.channels);
  if (o.rate) out_fmt.sample_rate = uint32_t(o.rate);
  // The header counts frames in 32 bits; a rate change must not make more.
  uint64_t in_frames = pcm->size() / in_fmt.frame_size();
  uint64_t out_frames = (in_frames * out_fmt.sample_rate + in_fmt.sample_rate - 1) /
                        in_fmt.sample_rate;
  if (out_frames > 0xFFFFFFFFull || out_frames * out_fmt.frame_size() > (1ull << 31)) {
    std::fprintf(stderr, "daxo: %s would be too long at %u Hz\n", o.files[0].c_str(),
                 out_fmt.sample_rate);
    return 1;
  }
  std::vector<uint8_t> samples = daxo::convert(*pcm, in_fmt, out_fmt);
  if (samples.empty()) {
    std::fprintf(stderr, "daxo: %s holds no samples\n", o.files[0].c_str());
    return 1;
  }
  if (!daxo::write_file(o.files[1], out_fmt, samples, o.coding)) {
    std::fprintf(stderr, "daxo: cannot write %s\n", o.files[1].c_str());
    return 1;
  }
  return 0;
}

int info(const char* path) {
  auto file = daxo::read_bytes(path);
  if (!file) {
    std::fprintf(stderr, "daxo: cannot read %s\n", path);
    return 1;
  }
  if (file->size() >= daxo::kHeaderSize) {
    daxo::Header h = daxo::parse_header(file->data());
    std::printf("magic: 0x%08X\n", h.magic);
    std::printf("version: %u\n", unsigned(h.version));
    std::printf("channels: %u\n", unsigned(h.channels));
    std::printf("bits: %u\n", unsigned(h.bits));
    std::printf("sample_rate: %u\n", h.sample_rate);
    std::printf("frame_count: %u\n", h.frame_count);
    std::printf("data_offset: %u\n", h.data_offset);
    std::printf("payload_size: %u\n", h.payload_size);
    std::printf("coding: 0x%02X\n", unsigned(h.coding));
  }
  daxo::LoadResult r = daxo::check_file(*file);
  if (!r.ok) {
    std::printf("loads: no (%s)\n", r.reason.c_str());
    return 1;
  }
  std::printf("out_frames: %u\n", r.out_frames);
  std::printf("duration_ms: %u\n", r.duration_ms);
  std::printf("loads: yes\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "encode") == 0) return encode(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "info") == 0) return info(argv[2]);
  return usage();
}
