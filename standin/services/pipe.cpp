#include "pipe.h"

#include <algorithm>

#include "core/kernel.h"

namespace vyros {
namespace {

constexpr int32_t kEPIPE = -VYROS_EPIPE;

class PipeEnd : public OpenFile {
 public:
  PipeEnd(std::shared_ptr<Pipe> p, bool write) : pipe_(std::move(p)), write_(write) {
    pipe_->open_end(write_);
  }
  ~PipeEnd() override { pipe_->close_end(write_); }

  // Only the bytes there are must fit the buffer.
  int32_t read(Kernel& k, uint32_t buf, uint32_t count) override {
    count = std::min(count, std::max(pipe_->size(), 1u));
    if (!k.memory().is_mapped(buf, count, true)) return kEFAULT;
    std::vector<uint8_t> bytes(count);
    int32_t n = read_bytes(bytes.data(), uint32_t(bytes.size()));
    if (n > 0) k.memory().write(buf, bytes.data(), uint32_t(n));
    return n;
  }
  int32_t read_bytes(uint8_t* out, uint32_t n) override {
    if (write_) return -VYROS_EBADF;
    if (n == 0) return 0;
    if (pipe_->size() == 0) return pipe_->writers() ? kWouldWait : 0;
    return int32_t(pipe_->take(out, n));
  }

  // As much as fits; waits only while nothing does (the files service
  // makes a blocking write whole).
  int32_t write(Kernel& k, uint32_t buf, uint32_t count) override {
    if (!write_) return -VYROS_EBADF;
    if (!k.memory().is_mapped(buf, count, false)) return kEFAULT;
    if (pipe_->readers() == 0) return kEPIPE;
    if (count == 0) return 0;
    uint32_t room = Pipe::kCapacity - pipe_->size();
    if (room == 0) return kWouldWait;
    std::vector<uint8_t> bytes = k.memory().read(buf, std::min(count, room));
    return int32_t(pipe_->put(bytes.data(), uint32_t(bytes.size())));
  }

  Wait read_wait() const override {
    std::shared_ptr<Pipe> p = pipe_;
    return {"read of an empty pipe", [p] { return p->size() > 0 || p->writers() == 0; }};
  }
  Wait write_wait() const override {
    std::shared_ptr<Pipe> p = pipe_;
    return {"write to a full pipe",
            [p] { return p->size() < Pipe::kCapacity || p->readers() == 0; }};
  }

 private:
  std::shared_ptr<Pipe> pipe_;
  bool write_;
};

}  // namespace

std::shared_ptr<OpenFile> Pipe::read_end(const std::shared_ptr<Pipe>& p) {
  return std::make_shared<PipeEnd>(p, false);
}

std::shared_ptr<OpenFile> Pipe::write_end(const std::shared_ptr<Pipe>& p) {
  return std::make_shared<PipeEnd>(p, true);
}

uint32_t Pipe::take(uint8_t* out, uint32_t n) {
  n = std::min(n, size_);
  for (uint32_t i = 0; i < n; ++i) out[i] = ring_[(head_ + i) % kCapacity];
  head_ = (head_ + n) % kCapacity;
  size_ -= n;
  return n;
}

uint32_t Pipe::put(const uint8_t* in, uint32_t n) {
  n = std::min(n, kCapacity - size_);
  for (uint32_t i = 0; i < n; ++i) ring_[(head_ + size_ + i) % kCapacity] = in[i];
  size_ += n;
  return n;
}

}  // namespace vyros
