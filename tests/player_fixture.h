// Shared helpers of the player's tests: track files in a temporary root,
// access to the player's `app` record in guest memory, DAXO headers built
// field by field, and readers of the trace and of output blocks. Scripted
// files and devices come from the harness (scripted_kernel.h).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <vyros/abi.h>

#include "app_layout.h"
#include "daxo.h"
#include "guest.h"
#include "scripted_kernel.h"

namespace player_test {

namespace L = app_layout;
using Bytes = std::vector<uint8_t>;

using vyros::test::ScriptedFile;
using vyros::test::TempRoot;

// Writes a track file into the root and returns its path as the guest names it.
inline std::string put(const TempRoot& root, const std::string& name, const Bytes& bytes) {
  root.write_file(name, bytes);
  return "/" + name;
}

// The root's configuration with a bound on each guest run's host time, so
// that a loop that never ends fails the test instead of hanging it.
inline vyros::KernelConfig bounded(const TempRoot& root, double seconds = 20) {
  vyros::KernelConfig c = root.config();
  c.wall_time_limit_s = seconds;
  return c;
}

// The player's state record in a loaded image.
class App {
 public:
  // As main leaves it before loading: no file open.
  explicit App(vyros::test::Guest& g) : g_(g), base_(g.sym("app")) { set(L::fd, 0xFFFFFFFF); }
  uint32_t get(uint32_t off) const { return g_.u32(base_ + off); }
  int32_t geti(uint32_t off) const { return static_cast<int32_t>(get(off)); }
  void set(uint32_t off, uint32_t v) { g_.set_u32(base_ + off, v); }
  uint8_t get8(uint32_t off) const { return g_.read(base_ + off, 1)[0]; }
  void set8(uint32_t off, uint8_t v) { g_.mem().write(base_ + off, &v, 1); }
  uint32_t addr(uint32_t off) const { return base_ + off; }
  Bytes pcm() const { return g_.read(get(L::pcm), get(L::pcm_size)); }

  // What main does before loading, plus an empty heap, so that one image
  // can load many files.
  void reset_for_load() {
    g_.call("audio_free");
    uint32_t used = g_.u32_at("g_heap_used");
    Bytes clear(used, 0);
    g_.mem().write(g_.sym("g_heap"), clear.data(), used);
    g_.set_u32(g_.sym("g_heap_used"), 0);
    Bytes zero(L::record_size, 0);
    g_.mem().write(base_, zero.data(), L::record_size);
    set(L::fd, 0xFFFFFFFF);
  }
  // The arena above what was handed out is still untouched (zero): no
  // write ran past the end of a block.
  bool heap_clean_above_used() const {
    uint32_t used = g_.u32_at("g_heap_used");
    uint32_t n = std::min<uint32_t>(4096, uint32_t(daxo::kPlayerHeapSize) - used);
    Bytes above = g_.read(g_.sym("g_heap") + used, n);
    return std::all_of(above.begin(), above.end(), [](uint8_t b) { return b == 0; });
  }
  bool load(const std::string& path) {
    reset_for_load();
    return g_.call("audio_load", {g_.str(path)}) != 0;
  }

 private:
  vyros::test::Guest& g_;
  uint32_t base_;
};

struct HeaderFields {
  uint8_t channels = 1, bits = 8;
  uint32_t rate = 8000, frames = 5, data_offset = 32, payload_size = 0;
  uint8_t coding = 0;
};

inline Bytes header(const HeaderFields& f) {
  daxo::Header h{};
  h.magic = daxo::kMagic;
  h.version = 1;
  h.channels = f.channels;
  h.bits = f.bits;
  h.sample_rate = f.rate;
  h.frame_count = f.frames;
  h.data_offset = f.data_offset;
  h.payload_size = f.payload_size;
  h.coding = f.coding;
  return daxo::serialize_header(h);
}

// Header followed by the data (payload_size defaults to the data's size).
inline Bytes daxo_file(HeaderFields f, const Bytes& data) {
  if (f.payload_size == 0) f.payload_size = static_cast<uint32_t>(data.size());
  Bytes file = header(f);
  if (f.data_offset > 32) file.resize(f.data_offset, 0xEE);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// Descriptors opened successfully that no close call gave back.
inline std::vector<int32_t> open_descriptors(const std::vector<vyros::TraceRecord>& trace) {
  std::vector<int32_t> open;
  for (const auto& t : trace) {
    if (t.nr == vyros::abi::call::open && t.result >= 0) open.push_back(t.result);
    if (t.nr == vyros::abi::call::close) std::erase(open, static_cast<int32_t>(t.slot[0]));
  }
  return open;
}

// The part of a guest's trace recorded since `mark` (an earlier trace size).
inline std::vector<vyros::TraceRecord> trace_since(const vyros::test::Guest& g, size_t mark) {
  return {g.trace().begin() + long(mark), g.trace().end()};
}

// n bytes of seeded noise.
inline Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Little-endian 16-bit sample pairs of an output block.
inline std::vector<int16_t> samples16(const Bytes& b) {
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
  return s;
}

}  // namespace player_test
