// The track a player reads, served by the files service as it is read
// (services/served_file.h): a DAXO source as it is on disk, a short track
// from memory, and any other track converted from its source as the
// player comes to it (daxo::EncodedStream), a little ahead of it on a
// thread of its own, so that a read finds its bytes made.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoded_stream.h"
#include "services/served_file.h"

namespace vyros_play {

// A file on the host, read as it is.
std::unique_ptr<vyros::ServedFile> serve_host_file(const std::string& path);
// Bytes held in memory.
std::unique_ptr<vyros::ServedFile> serve_bytes(std::shared_ptr<const std::vector<uint8_t>> bytes);

// A converted track made ahead of its reader: at most about kAhead bytes
// past the last read. A read behind or far ahead of what is made waits
// while the stream gets there. Once the stream has ended short of its
// length, on_end gets its problem() (empty for a shortfall that is none)
// and the frames it held; otherwise it is never called.
class ServedTrack : public vyros::ServedFile {
 public:
  static constexpr uint64_t kAhead = 1 << 20;

  ServedTrack(std::unique_ptr<daxo::EncodedStream> stream,
              std::function<void(const std::string& problem, uint64_t frames)> on_end);
  ~ServedTrack() override;
  ServedTrack(const ServedTrack&) = delete;
  ServedTrack& operator=(const ServedTrack&) = delete;

  uint64_t size() const override { return size_; }
  int64_t read_at(uint64_t offset, uint8_t* out, uint32_t n) override;

 private:
  struct Shared;
  uint64_t size_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vyros_play
