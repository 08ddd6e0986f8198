// The files service's served files (served_file.h): opened, read and
// sought in place of host files, as descriptions of their own.
#include <algorithm>
#include <vector>

#include <vyros/abi.h>

#include "core/kernel.h"
#include "services/files.h"

namespace vyros {
namespace {

constexpr uint32_t kChunk = 64 * 1024;  // host buffer of one piece of a read

class ServedDescription : public OpenFile {
 public:
  explicit ServedDescription(std::shared_ptr<ServedFile> f) : file_(std::move(f)) {}

  // No more than the file can give, so that a buffer sized for the data is
  // enough even when the count is larger.
  int32_t read(Kernel& k, uint32_t addr, uint32_t n) override {
    GuestMemory& m = k.memory();
    n = uint32_t(std::min<uint64_t>(n, left()));
    if (!m.is_mapped(addr, n, true)) return -VYROS_EFAULT;
    std::vector<uint8_t> piece(std::min(n, kChunk));
    uint32_t done = 0;
    while (done < n) {
      uint32_t want = std::min(n - done, kChunk);
      int32_t got = read_bytes(piece.data(), want);
      if (got < 0) return done ? int32_t(done) : got;
      m.write(addr + done, piece.data(), uint32_t(got));
      done += uint32_t(got);
      if (uint32_t(got) < want) break;
    }
    return int32_t(done);
  }
  int32_t read_bytes(uint8_t* out, uint32_t n) override {
    n = uint32_t(std::min<uint64_t>(n, left()));
    int64_t got = file_->read_at(position_, out, n);
    if (got < 0) return int32_t(got);
    position_ += uint64_t(got);
    return int32_t(got);
  }
  int32_t read_at(uint64_t offset, uint8_t* out, uint32_t n) override {
    int64_t got = file_->read_at(offset, out, n);
    return int32_t(got);
  }
  int32_t write(Kernel&, uint32_t, uint32_t) override { return -VYROS_EBADF; }
  int32_t seek(int64_t offset, int whence) override {
    int64_t base = whence == VYROS_SEEK_SET   ? 0
                   : whence == VYROS_SEEK_CUR ? int64_t(position_)
                                              : int64_t(file_->size());
    int64_t pos = base + offset;
    if (pos < 0) return -VYROS_EINVAL;
    if (pos > 0x7FFFFFFF) return -VYROS_EOVERFLOW;
    position_ = uint64_t(pos);
    return int32_t(pos);
  }

 private:
  uint64_t left() const { return position_ < file_->size() ? file_->size() - position_ : 0; }
  std::shared_ptr<ServedFile> file_;
  uint64_t position_ = 0;
};

}  // namespace

int32_t FilesService::open_served(const Resolved& r, uint32_t flags) {
  std::string path;
  for (const std::string& p : r.parts) path += "/" + p;
  auto it = served_.find(path);
  if (it == served_.end()) return 0;
  if (flags & (VYROS_O_RDWR | VYROS_O_WRONLY | VYROS_O_CREAT | VYROS_O_TRUNC)) return -VYROS_EACCES;
  std::shared_ptr<ServedFile> file = it->second();
  if (!file) return -VYROS_EIO;
  return table_.add(std::make_shared<ServedDescription>(std::move(file)));
}

}  // namespace vyros
