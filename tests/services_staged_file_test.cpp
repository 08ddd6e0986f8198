// A stream's file staged in a held folder: it appears whole under its name
// at commit(), replacing an older file, leaves nothing when dropped, and
// stays in the folder it was begun in when the host swaps that folder for
// a link meanwhile; each with an unnamed file and with a partial file.
#include "services/staged_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "guest.h"

using namespace vyros;
namespace fs = std::filesystem;

namespace {

using Staging = StagedFile::Staging;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class Staged : public ::testing::TestWithParam<Staging> {
 protected:
  test::TempRoot root;
  std::unique_ptr<StagedFile> begin(const std::string& folder, const std::string& name) {
    int fd = ::open((root.path() / folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto f = std::make_unique<StagedFile>(HostFd(fd), name, GetParam());
    EXPECT_EQ(f->error(), 0);
    return f;
  }
  static void put(const StagedFile& f, const std::string& bytes) {
    ASSERT_EQ(::write(f.fd(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
};

}  // namespace

TEST_P(Staged, AppearsWholeAtCommitReplacingTheOldFile) {
  root.write_file("d/out.txt", "old");
  auto f = begin("d", "out.txt");
  put(*f, "new data");
  EXPECT_EQ(read_all(root.path() / "d/out.txt"), "old");  // not before the end
  EXPECT_EQ(f->commit(), 0);
  f.reset();
  EXPECT_EQ(read_all(root.path() / "d/out.txt"), "new data");
  EXPECT_EQ(names_in(root.path() / "d"), std::vector<std::string>{"out.txt"});
}

TEST_P(Staged, DroppedLeavesNothingAndTheOldFileAsItWas) {
  root.write_file("d/out.txt", "old");
  auto f = begin("d", "out.txt");
  put(*f, "lost");
  f.reset();
  EXPECT_EQ(read_all(root.path() / "d/out.txt"), "old");
  EXPECT_EQ(names_in(root.path() / "d"), std::vector<std::string>{"out.txt"});
}

// The folder renamed away and its name made a link to another folder
// between begin and commit: the file is named in the folder it began in.
TEST_P(Staged, StaysInTheHeldFolderWhenItsNameIsSwappedForALink) {
  fs::create_directories(root.path() / "d");
  fs::create_directories(root.path() / "elsewhere");
  auto f = begin("d", "out.txt");
  put(*f, "x");
  fs::rename(root.path() / "d", root.path() / "moved");
  fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "d");
  EXPECT_EQ(f->commit(), 0);
  f.reset();
  EXPECT_EQ(read_all(root.path() / "moved/out.txt"), "x");
  EXPECT_EQ(names_in(root.path() / "moved"), std::vector<std::string>{"out.txt"});
  EXPECT_TRUE(names_in(root.path() / "elsewhere").empty());
}

INSTANTIATE_TEST_SUITE_P(BothStagings, Staged, ::testing::Values(Staging::Unnamed, Staging::Named),
                         [](const auto& info) {
                           return info.param == Staging::Unnamed ? "Unnamed" : "Named";
                         });
