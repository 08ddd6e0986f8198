/*
 * Checks the file type on the descriptor it has opened, so the check and the reads concern the
 * same file, then gathers chunks until the end, an error or the first chunk that passes the limit.
 */
#include "bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyros {

BoundedRead read_at_most(const std::filesystem::path& path, uint64_t limit,
                         std::vector<uint8_t>& bytes) {
  // Opening a FIFO for reading waits for a writer, unless it does not block.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return BoundedRead::CannotOpen;
  struct stat st;
  BoundedRead result = BoundedRead::Ok;
  if (::fstat(fd, &st) != 0)
    result = BoundedRead::CannotRead;
  else if (!S_ISREG(st.st_mode))
    result = BoundedRead::NotAFile;
  bytes.clear();
  char chunk[1 << 16];
  // With <=, a file of exactly limit bytes gets one more read, which finds its end.
  while (result == BoundedRead::Ok && bytes.size() <= limit) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) result = BoundedRead::CannotRead;
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  ::close(fd);
  if (result == BoundedRead::Ok && bytes.size() > limit) result = BoundedRead::TooLarge;
  return result;
}

}  // namespace vyros
