// A WAV file written frame by frame as audio arrives, so that a long run
// keeps none of it in memory. It is written through an OutputFile: the file
// appears under its name only when finish() succeeds, and a failed write
// leaves nothing that looks valid.
//
// The file is RF64 while it is written; when it is closed under 4 GiB,
// libsndfile turns it into a plain WAV file (RIFF, WAVE_FORMAT_EXTENSIBLE),
// and above that it stays RF64, whose 64-bit sizes hold any length (a WAV
// header's 32-bit sizes would wrap).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "output_file.h"

typedef struct sf_private_tag SNDFILE;
struct SF_VIRTUAL_IO;

namespace vyros {

class WavStream {
 public:
  // 16-bit PCM at this rate and channel count.
  WavStream(const std::string& path, int rate, int channels);
  // The same, written through libsndfile's virtual I/O instead of a file:
  // for the header of lengths no test should put on a disk.
  WavStream(SF_VIRTUAL_IO* io, void* user, int rate, int channels);
  ~WavStream();
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;

  // Interleaved samples of whole frames. After a failure nothing more is
  // written; finish() reports it.
  void append(const int16_t* samples, uint64_t frames);
  // From now on, samples that would take the file past max_bytes (0: no
  // limit) are not written, and the file is not put in place.
  void set_limit(uint64_t max_bytes) { max_bytes_ = max_bytes; }
  bool limit_reached() const { return limit_reached_; }
  // Completes the header, closes the file and moves it into place. False,
  // with a one-line reason, when opening or any write failed.
  bool finish(std::string* error);

 private:
  uint64_t max_bytes_ = 0, written_ = 0, frame_bytes_ = 4;
  bool limit_reached_ = false;
  void opened(SNDFILE* file);
  void fail(const std::string& why);

  std::unique_ptr<OutputFile> out_;  // null when written through virtual I/O
  std::string name_;                 // for messages
  SNDFILE* file_ = nullptr;
  std::string error_;
};

}  // namespace vyros
