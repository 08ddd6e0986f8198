// Reads a whole input file that must stay small. At most a little past the
// limit is ever read, so a huge file is refused without being held in
// memory; and only a regular file is read at all: a FIFO, a socket or a
// device could keep the reader waiting without end (or give bytes without
// end), so it is refused at once, without waiting even to open it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vyros {

enum class BoundedRead { Ok, CannotOpen, CannotRead, TooLarge, NotAFile };

// Fills bytes with the file's contents when it holds at most limit bytes.
BoundedRead read_at_most(const std::filesystem::path& path, uint64_t limit,
                         std::vector<uint8_t>& bytes);

}  // namespace vyros
