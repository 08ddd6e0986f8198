// Shared helpers of the daxo tests: running the command, writing audio
// input files and reading WAV output.
#pragma once
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daxo.h"
#include "guest.h"

namespace daxo_test {

using Bytes = std::vector<uint8_t>;

// A temporary folder for the files of one test.
class FilesTest : public testing::Test {
 protected:
  vyros::test::TempRoot root;
  std::string at(const std::string& name) const { return (root.path() / name).string(); }
};

inline vyros::test::CommandRun daxo_command(const std::vector<std::string>& args) {
  return vyros::test::run_command(DAXO_TOOL_PATH, args);
}

// An audio file of the given libsndfile format (major type | subtype)
// holding these interleaved samples at 32-bit full scale.
inline void write_audio(const std::string& path, int format, int channels, int rate,
                        const std::vector<int>& samples) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  sf_writef_int(sf, samples.data(), sf_count_t(samples.size() / channels));
  sf_close(sf);
}

// 16-bit samples as 32-bit full scale values for write_audio.
inline std::vector<int> at_full_scale(const std::vector<int16_t>& s) {
  std::vector<int> out;
  for (int16_t v : s) out.push_back(int(v) * 65536);
  return out;
}

// An Ogg Vorbis file cut after its first pages: libsndfile finds its
// headers malformed (and libvorbis, beneath it, leaves a block behind).
inline void write_malformed_ogg(const std::string& path) {
  std::string whole = path + ".whole.ogg";
  write_audio(whole, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100,
              std::vector<int>(2 * 44100, 1 << 24));
  std::vector<uint8_t> bytes = *daxo::read_bytes(whole);
  std::filesystem::remove(whole);
  bytes.resize(200);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 200);
}

struct Wav {
  int rate = 0, channels = 0, subtype = 0;
  std::vector<int16_t> samples;
};

inline Wav read_wav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  Wav w;
  if (!sf) return w;
  w.rate = info.samplerate;
  w.channels = info.channels;
  w.subtype = info.format & SF_FORMAT_SUBMASK;
  w.samples.resize(size_t(info.frames) * info.channels);
  sf_readf_short(sf, w.samples.data(), info.frames);
  sf_close(sf);
  return w;
}

inline daxo::LoadResult check(const std::string& path) {
  auto bytes = daxo::read_bytes(path);
  return bytes ? daxo::check_file(*bytes) : daxo::LoadResult{};
}

}  // namespace daxo_test
