#include "services/wav_stream.h"

#include <sndfile.h>

namespace vyros {

WavStream::WavStream(const std::string& path, int rate, int channels)
    : out_(path) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open(out_.temp_path().c_str(), SFM_WRITE, &info);
  if (!file_) fail(sf_strerror(nullptr));
}

WavStream::~WavStream() {
  if (file_) sf_close(file_);
}

void WavStream::fail(const std::string& why) {
  if (error_.empty()) error_ = "cannot write " + out_.destination().string() + ": " + why;
}

void WavStream::append(const int16_t* samples, uint64_t frames) {
  if (!file_ || !error_.empty() || frames == 0) return;
  if (sf_writef_short(file_, samples, sf_count_t(frames)) != sf_count_t(frames))
    fail(sf_strerror(file_));
}

bool WavStream::finish(std::string* error) {
  if (file_) {
    // The header's sizes are written on close; a failure there is a failed file.
    if (sf_close(file_) != 0) fail("cannot complete the header");
    file_ = nullptr;
  }
  if (error_.empty() && out_.commit(&error_)) return true;
  if (error) *error = error_;
  return false;
}

}  // namespace vyros
