/*
 * Streams 16-bit samples to a sound file through libsndfile. Both constructors end in opened();
 * append() writes, and finish() closes the file and then commits it. The first failure is kept in
 * error_, turns later appends into no-ops and makes finish() return false.
 */
#include "services/wav_stream.h"

#include <sndfile.h>

namespace vyros {
namespace {

SF_INFO wav_info(int rate, int channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  return info;
}

}  // namespace

WavStream::WavStream(const std::string& path, int rate, int channels)
    : out_(std::make_unique<OutputFile>(path)), name_(path) {
  if (!out_->error().empty()) {
    error_ = out_->error();
    return;
  }
  SF_INFO info = wav_info(rate, channels);
  opened(sf_open(out_->temp_path().c_str(), SFM_WRITE, &info));
}

WavStream::WavStream(SF_VIRTUAL_IO* io, void* user, int rate, int channels) : name_("(virtual)") {
  SF_INFO info = wav_info(rate, channels);
  opened(sf_open_virtual(io, SFM_WRITE, &info, user));
}

WavStream::~WavStream() {
  if (file_) sf_close(file_);
}

void WavStream::opened(SNDFILE* file) {
  file_ = file;
  // Without a handle, sf_strerror(nullptr) tells why the last open failed.
  if (!file_) return fail(sf_strerror(nullptr));
  // Must be set before the first samples are written, or libsndfile ignores it.
  sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

void WavStream::fail(const std::string& why) {
  if (error_.empty()) error_ = "cannot write " + name_ + ": " + why;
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
    // Cleared so that the destructor does not close it again.
    file_ = nullptr;
  }
  // Commit is reached only without an earlier error, and after the close, so an incomplete file is
  // not moved into place.
  if (error_.empty() && (!out_ || out_->commit(&error_))) return true;
  if (error) *error = error_;
  return false;
}

}  // namespace vyros
