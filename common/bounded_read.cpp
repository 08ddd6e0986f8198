#include "bounded_read.h"

#include <fstream>

namespace vyros {

BoundedRead read_at_most(const std::filesystem::path& path, uint64_t limit,
                         std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return BoundedRead::CannotOpen;
  bytes.clear();
  char chunk[1 << 16];
  while (bytes.size() <= limit && in.read(chunk, sizeof chunk).gcount() > 0)
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  if (in.bad()) return BoundedRead::CannotRead;
  return bytes.size() > limit ? BoundedRead::TooLarge : BoundedRead::Ok;
}

}  // namespace vyros
