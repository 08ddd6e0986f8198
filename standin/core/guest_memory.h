// Access to the guest's address space from host code (services, tests).
// Every accessor checks the range against the guest's mappings and throws
// GuestFault when any byte is not mapped (or not writable, for writes):
// a bad guest pointer can never reach host memory.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vyros {

struct GuestFault : std::runtime_error {
  uint32_t address;
  GuestFault(const std::string& what, uint32_t addr) : std::runtime_error(what), address(addr) {}
};

class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  virtual std::vector<uint8_t> read(uint32_t addr, uint32_t n) const = 0;
  virtual void write(uint32_t addr, const void* data, uint32_t n) = 0;
  // Reads a zero-terminated string of at most max bytes (throws past max).
  virtual std::string read_cstr(uint32_t addr, uint32_t max = 1u << 20) const = 0;
  virtual bool is_mapped(uint32_t addr, uint32_t n, bool for_write = false) const = 0;

  // n little-endian words in one read, so the whole record is checked first.
  std::vector<uint32_t> read_words(uint32_t addr, uint32_t n) const {
    auto b = read(addr, 4 * n);
    std::vector<uint32_t> w(n);
    for (uint32_t i = 0; i < n; ++i)
      w[i] = b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 |
             static_cast<uint32_t>(b[4 * i + 3]) << 24;
    return w;
  }
  uint32_t read_u32(uint32_t addr) const { return read_words(addr, 1)[0]; }
  int32_t read_i32(uint32_t addr) const { return static_cast<int32_t>(read_u32(addr)); }
  void write_u32(uint32_t addr, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    write(addr, b, 4);
  }
  void write_bytes(uint32_t addr, const std::vector<uint8_t>& v) {
    write(addr, v.data(), static_cast<uint32_t>(v.size()));
  }
};

}  // namespace vyros
