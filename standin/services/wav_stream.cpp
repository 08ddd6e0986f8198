#include "services/wav_stream.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace vyros {
namespace {

SF_INFO wav_info(int rate, int channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  return info;
}

// libsndfile's RIFF chunk size of a file turned from RF64 into plain WAV
// comes out short when no frame was written; the size is that of the file
// less the chunk's own 8 bytes. True when the header holds it now.
bool settle_riff_size(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  uint8_t head[8];
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && S_ISREG(st.st_mode) && st.st_size >= 12 && st.st_size - 8 <= 0xFFFFFFFF &&
      ::pread(fd, head, 8, 0) == 8 && std::memcmp(head, "RIFF", 4) == 0) {
    uint32_t size = uint32_t(st.st_size - 8);
    uint8_t le[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    ok = std::memcmp(head + 4, le, 4) == 0 || ::pwrite(fd, le, 4, 4) == 4;
  }
  ::close(fd);
  return ok;
}

}  // namespace

WavStream::WavStream(const std::string& path, int rate, int channels)
    : out_(std::make_unique<OutputFile>(path)), name_(path) {
  if (!out_->error().empty()) {
    error_ = out_->error();
    return;
  }
  frame_bytes_ = 2 * uint64_t(channels);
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
  // The header comes on top of the samples: counted as the most it takes.
  constexpr uint64_t kHeaderBytes = 128;
  written_ += frames * frame_bytes_;
  if (max_bytes_ && written_ + kHeaderBytes > max_bytes_) {
    limit_reached_ = true;
    return fail("it reached --max-output-bytes " + std::to_string(max_bytes_) +
                ", and the run was stopped there");
  }
  if (sf_writef_short(file_, samples, sf_count_t(frames)) != sf_count_t(frames))
    fail(sf_strerror(file_));
}

bool WavStream::finish(std::string* error) {
  if (file_) {
    // The header's sizes are written on close; a failure there is a failed file.
    if (sf_close(file_) != 0) fail("cannot complete the header");
    file_ = nullptr;
    if (out_ && error_.empty() && !settle_riff_size(out_->temp_path()))
      fail("cannot complete the header");
  }
  if (error_.empty() && (!out_ || out_->commit(&error_))) return true;
  if (error) *error = error_;
  return false;
}

}  // namespace vyros
