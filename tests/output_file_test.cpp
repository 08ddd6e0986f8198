// Output files appear under their name only once committed.
#include "output_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "guest.h"

namespace fs = std::filesystem;

namespace {

size_t entries(const fs::path& dir) {
  return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(OutputFile, AppearsOnlyWhenCommitted) {
  vyros::test::TempRoot folder;
  const fs::path& dir = folder.path();
  fs::path dest = dir / "out.bin";
  {
    vyros::OutputFile out(dest);
    EXPECT_EQ(out.temp_path().parent_path(), dir);
    std::ofstream(out.temp_path()) << "data";
    EXPECT_FALSE(fs::exists(dest));
    std::string error;
    ASSERT_TRUE(out.commit(&error)) << error;
  }
  EXPECT_EQ(folder.read_file("out.bin"), "data");
  EXPECT_EQ(entries(dir), 1u);
}

TEST(OutputFile, AbandonedWriteLeavesNothingAndKeepsTheOldFile) {
  vyros::test::TempRoot folder;
  const fs::path& dir = folder.path();
  fs::path dest = dir / "out.bin";
  folder.write_file("out.bin", "old");
  {
    vyros::OutputFile out(dest);
    std::ofstream(out.temp_path()) << "half";
  }
  EXPECT_EQ(folder.read_file("out.bin"), "old");
  EXPECT_EQ(entries(dir), 1u);
}

TEST(OutputFile, CommitIntoAMissingFolderFailsWithReason) {
  vyros::test::TempRoot folder;
  const fs::path& dir = folder.path();
  vyros::OutputFile out(dir / "no" / "such" / "out.bin");
  std::string error;
  EXPECT_FALSE(out.commit(&error));
  EXPECT_NE(error.find("out.bin"), std::string::npos);
  EXPECT_EQ(entries(dir), 0u);
}

TEST(OutputFile, DevicesAreWrittenDirectly) {
  vyros::OutputFile out("/dev/null");
  EXPECT_EQ(out.temp_path(), fs::path("/dev/null"));
  std::string error;
  EXPECT_TRUE(out.commit(&error)) << error;
  EXPECT_TRUE(fs::exists("/dev/null"));
}

}  // namespace
