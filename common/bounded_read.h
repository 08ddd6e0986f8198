// Reads a whole input file that must stay small. At most a little past the
// limit is ever read, so a device without end (/dev/zero) or a huge file is
// refused without being held in memory.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vyros {

enum class BoundedRead { Ok, CannotOpen, CannotRead, TooLarge };

// Fills bytes with the file's contents when it holds at most limit bytes.
BoundedRead read_at_most(const std::filesystem::path& path, uint64_t limit,
                         std::vector<uint8_t>& bytes);

}  // namespace vyros
