// The WAV files a run leaves: whatever their length, the header's sizes
// agree with the file, as a strict reader checks them.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>

#include "guest.h"
#include "services/wav_stream.h"

namespace vyros {
namespace {

TEST(WavStream, TheRiffSizeIsTheFilesLessEightAtEveryLength) {
  test::TempRoot root;
  for (uint64_t frames : {0u, 1u, 4801u}) {
    SCOPED_TRACE(frames);
    std::string path = (root.path() / "out.wav").string();
    std::vector<int16_t> samples(frames * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 31);
    WavStream wav(path, 48000, 2);
    wav.append(samples.data(), frames);
    std::string error;
    ASSERT_TRUE(wav.finish(&error)) << error;
    std::string bytes = root.read_file("out.wav");
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    uint32_t riff = 0;
    std::memcpy(&riff, bytes.data() + 4, 4);
    EXPECT_EQ(riff, bytes.size() - 8);
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<int16_t> back(samples.size());
    EXPECT_EQ(sf_readf_short(f, back.data(), sf_count_t(frames)), sf_count_t(frames));
    sf_close(f);
    EXPECT_EQ(info.frames, sf_count_t(frames));
    EXPECT_EQ(back, samples);
  }
}

}  // namespace
}  // namespace vyros
