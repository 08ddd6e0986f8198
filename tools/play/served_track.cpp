#include "served_track.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace vyros_play {
namespace {

class HostFile : public vyros::ServedFile {
 public:
  HostFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~HostFile() override { ::close(fd_); }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  uint64_t size() const override { return size_; }
  int64_t read_at(uint64_t offset, uint8_t* out, uint32_t n) override {
    ssize_t got = ::pread(fd_, out, n, off_t(offset));
    return got < 0 ? -int64_t(errno) : int64_t(got);
  }

 private:
  int fd_;
  uint64_t size_;
};

class HeldBytes : public vyros::ServedFile {
 public:
  explicit HeldBytes(std::shared_ptr<const std::vector<uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_->size(); }
  int64_t read_at(uint64_t offset, uint8_t* out, uint32_t n) override {
    if (offset >= bytes_->size()) return 0;
    size_t take = std::min<size_t>(n, size_t(bytes_->size() - offset));
    std::memcpy(out, bytes_->data() + offset, take);
    return int64_t(take);
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

// How many bytes the maker converts at once, ahead of the reader.
constexpr size_t kPiece = 64 * 1024;

}  // namespace

std::unique_ptr<vyros::ServedFile> serve_host_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<HostFile>(fd, uint64_t(st.st_size));
}

std::unique_ptr<vyros::ServedFile> serve_bytes(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  return std::make_unique<HeldBytes>(std::move(bytes));
}

// The stream and its window of made bytes [start, start + made.size()),
// shared by the reader and the maker's thread.
struct ServedTrack::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_ptr<daxo::EncodedStream> stream;
  std::function<void(const std::string&, uint64_t)> on_end;
  std::vector<uint8_t> made;
  uint64_t start = 0;
  uint64_t wanted = 0;  // where the reader reads next
  bool ended = false, quit = false, told = false;

  uint64_t end() const { return start + made.size(); }

  // The maker: keeps the window from the reader's position to kAhead past it.
  void make() {
    std::unique_lock lock(mutex);
    std::vector<uint8_t> piece(kPiece);
    for (;;) {
      changed.wait(lock,
                   [&] { return quit || wanted < start || (!ended && end() < wanted + kAhead); });
      if (quit) return;
      if (wanted < start || wanted > end() + kAhead) {
        made.clear();  // a seek: the stream gets there at the next read
        start = wanted;
        ended = false;
      }
      uint64_t at = end();
      lock.unlock();
      size_t got = stream->read_at(at, piece.data(), piece.size());
      lock.lock();
      if (at != end()) continue;  // the reader moved away meanwhile
      // What lies behind the reader goes.
      if (wanted > start) {
        size_t drop = size_t(std::min<uint64_t>(wanted - start, made.size()));
        made.erase(made.begin(), made.begin() + ptrdiff_t(drop));
        start += drop;
      }
      made.insert(made.end(), piece.begin(), piece.begin() + ptrdiff_t(got));
      if (got < piece.size()) ended = true;
      if (ended && !told && stream->frames_held() && on_end) {
        told = true;
        on_end(stream->problem(), stream->frames_held().value_or(0));
      }
      changed.notify_all();
    }
  }
};

ServedTrack::ServedTrack(std::unique_ptr<daxo::EncodedStream> stream,
                         std::function<void(const std::string&, uint64_t)> on_end)
    : size_(stream->size()), shared_(std::make_shared<Shared>()) {
  shared_->stream = std::move(stream);
  shared_->on_end = std::move(on_end);
  std::thread([s = shared_] { s->make(); }).detach();
}

ServedTrack::~ServedTrack() {
  std::lock_guard lock(shared_->mutex);
  shared_->quit = true;
  shared_->changed.notify_all();
}

int64_t ServedTrack::read_at(uint64_t offset, uint8_t* out, uint32_t n) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.wanted = offset;
  s.changed.notify_all();
  s.changed.wait(lock, [&] {
    return offset >= s.start && (offset < s.end() || (s.ended && offset >= s.end()));
  });
  if (offset >= s.end()) return 0;
  size_t take = std::min<size_t>(n, size_t(s.end() - offset));
  std::memcpy(out, s.made.data() + (offset - s.start), take);
  s.wanted = offset + take;
  s.changed.notify_all();
  return int64_t(take);
}

}  // namespace vyros_play
