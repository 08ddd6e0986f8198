// Whether a command's outputs would overwrite one of its inputs or each
// other. Files are compared as the files they are, after symbolic links
// and hard links: by device and inode where they exist, by the folder and
// name they would be made at where they do not yet. /dev/null, which
// discards, clashes with nothing.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace vyros {

struct NamedFile {
  std::string role;  // "--wav", "the track", "standard input"
  std::string path;
};

// The path with its symbolic links followed, also to a target that does
// not exist yet.
std::filesystem::path follow_links(std::filesystem::path p);

// Standard input as an input file, when it is a regular file (a
// redirection from one); none otherwise.
std::vector<NamedFile> standard_input_file();

// One line naming both files of the first clash ("--wav x.wav would
// overwrite the track song.flac", "--png a and --wav a are the same file");
// empty when there is none.
std::string file_clash(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

}  // namespace vyros
