// A pipe: kCapacity bytes in flight from its write ends to its read ends.
// A read waits while it is empty and a write end is open (then 0: the
// end); a write waits while it is full, and with no read end open gives
// -32. An end is open while any descriptor, in any process, names it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "services/open_file.h"

namespace vyros {

class Pipe {
 public:
  static constexpr uint32_t kCapacity = 64 * 1024;

  // The two ends, each an open file description of its own.
  static std::shared_ptr<OpenFile> read_end(const std::shared_ptr<Pipe>& p);
  static std::shared_ptr<OpenFile> write_end(const std::shared_ptr<Pipe>& p);

  uint32_t size() const { return size_; }
  int readers() const { return readers_; }
  int writers() const { return writers_; }
  void open_end(bool write) { ++(write ? writers_ : readers_); }
  void close_end(bool write) { --(write ? writers_ : readers_); }
  // Moves up to n bytes; how many.
  uint32_t take(uint8_t* out, uint32_t n);
  uint32_t put(const uint8_t* in, uint32_t n);

 private:
  std::vector<uint8_t> ring_ = std::vector<uint8_t>(kCapacity);
  uint32_t head_ = 0, size_ = 0;
  int readers_ = 0, writers_ = 0;
};

}  // namespace vyros
