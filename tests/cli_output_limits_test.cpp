// --max-output-bytes caps the trace and the WAV file: a run whose output
// would pass the cap is stopped there with status 74 and one line, and the
// output is absent rather than cut short; under the cap it is whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/exit_status.h"
#include "core/kernel.h"
#include "daxo.h"
#include "guest.h"

namespace vyros {
namespace {

namespace fs = std::filesystem;

TEST(OutputLimits, AnOutputPastTheCapStopsTheRunAndIsNotWritten) {
  test::TempRoot root;
  // 0.5 s of 48 kHz stereo: 96000 bytes of samples.
  std::vector<uint8_t> pcm(24000 * 4);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 5);
  root.write_file("audio/t.daxo", daxo::make_file({2, 16, 48000}, pcm, daxo::Coding::Raw));
  struct Case {
    const char* option;
    const char* file;
    uint64_t cap;
    bool written;
    std::string says;
  } cases[] = {
      {"--wav", "out.wav", 50000, false, "it reached --max-output-bytes 50000"},
      {"--wav", "out.wav", 200000, true, ""},
      {"--trace", "trace.txt", 2000, false, "it reached --max-output-bytes 2000"},
      {"--trace", "trace.txt", 10000000, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.cap));
    fs::remove(root.path() / c.file);
    auto r = test::run_vyros_run({"--root", root.path().string(), "--max-output-bytes",
                                  std::to_string(c.cap), c.option, (root.path() / c.file).string(),
                                  test::guest_image_path("view_backend_daxo"), "/audio/t.daxo"});
    EXPECT_EQ(r.exit_status, c.written ? 0 : kExitOutputFailed) << r.stderr_text;
    EXPECT_EQ(root.exists(c.file), c.written);
    if (c.written) {
      EXPECT_LE(fs::file_size(root.path() / c.file), c.cap);
      EXPECT_EQ(r.stderr_text, "");
    } else {
      EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
      EXPECT_NE(r.stderr_text.find(c.says), std::string::npos) << r.stderr_text;
    }
    for (const auto& e : fs::directory_iterator(root.path()))
      EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();
  }
  // The cap is exact: the whole trace fits a cap of its size, not one byte less.
  auto run = [&](uint64_t cap) {
    return test::run_vyros_run({"--root", root.path().string(), "--max-output-bytes",
                                std::to_string(cap), "--trace",
                                (root.path() / "trace.txt").string(),
                                test::guest_image_path("view_backend_daxo"), "/audio/t.daxo"});
  };
  uint64_t whole = fs::file_size(root.path() / "trace.txt");
  EXPECT_EQ(run(whole).exit_status, 0);
  EXPECT_EQ(run(whole - 1).exit_status, kExitOutputFailed);
}

}  // namespace
}  // namespace vyros
