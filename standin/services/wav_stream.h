// A WAV file written frame by frame as audio arrives, so that a long run
// keeps none of it in memory. It is written through an OutputFile: the file
// appears under its name only when finish() succeeds, and a failed write
// leaves nothing that looks valid.
#pragma once
#include <cstdint>
#include <string>

#include "output_file.h"

typedef struct sf_private_tag SNDFILE;

namespace vyros {

class WavStream {
 public:
  // 16-bit PCM at this rate and channel count.
  WavStream(const std::string& path, int rate, int channels);
  ~WavStream();
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;

  // Interleaved samples of whole frames. After a failure nothing more is
  // written; finish() reports it.
  void append(const int16_t* samples, uint64_t frames);
  // Completes the header, closes the file and moves it into place. False,
  // with a one-line reason, when opening or any write failed.
  bool finish(std::string* error);

 private:
  void fail(const std::string& why);

  OutputFile out_;
  SNDFILE* file_ = nullptr;
  std::string error_;
};

}  // namespace vyros
