// The files service's served files (served_file.h): opened, read and
// sought in place of host files.
#include <algorithm>
#include <vector>

#include <vyros/abi.h>

#include "core/kernel.h"
#include "services/files.h"

namespace vyros {
namespace {

constexpr uint32_t kChunk = 64 * 1024;  // host buffer of one piece of a read

}  // namespace

int32_t FilesService::open_served(const Resolved& r, uint32_t flags) {
  std::string path;
  for (const std::string& p : r.parts) path += "/" + p;
  auto it = served_.find(path);
  if (it == served_.end()) return 0;
  if (flags & (VYROS_O_RDWR | VYROS_O_WRONLY | VYROS_O_CREAT | VYROS_O_TRUNC)) return -VYROS_EACCES;
  std::shared_ptr<ServedFile> file = it->second();
  if (!file) return -VYROS_EIO;
  int32_t fd = lowest_free_fd();
  open_[fd] = OpenFile{-1, std::move(file), 0};
  return fd;
}

int32_t FilesService::read_served(Kernel& k, OpenFile& f, uint32_t addr, uint32_t n) {
  GuestMemory& m = k.memory();
  uint64_t left = f.position < f.served->size() ? f.served->size() - f.position : 0;
  n = uint32_t(std::min<uint64_t>(n, left));
  if (!m.is_mapped(addr, n, true)) return -VYROS_EFAULT;
  std::vector<uint8_t> piece(std::min(n, kChunk));
  uint32_t done = 0;
  while (done < n) {
    uint32_t want = std::min(n - done, kChunk);
    int64_t got = f.served->read_at(f.position, piece.data(), want);
    if (got < 0) return done ? int32_t(done) : int32_t(got);
    m.write(addr + done, piece.data(), uint32_t(got));
    done += uint32_t(got);
    f.position += uint64_t(got);
    if (uint32_t(got) < want) break;
  }
  return int32_t(done);
}

int32_t FilesService::seek_served(OpenFile& f, int32_t offset, int whence) {
  int64_t base = whence == VYROS_SEEK_SET   ? 0
                 : whence == VYROS_SEEK_CUR ? int64_t(f.position)
                                            : int64_t(f.served->size());
  int64_t pos = base + offset;
  if (pos < 0) return -VYROS_EINVAL;
  if (pos > 0x7FFFFFFF) return -VYROS_EOVERFLOW;
  f.position = uint64_t(pos);
  return int32_t(pos);
}

}  // namespace vyros
