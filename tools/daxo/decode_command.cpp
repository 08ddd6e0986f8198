// daxo decode: a DAXO file's samples, as stored or as the player plays
// them, written as a WAV, FLAC, Ogg Vorbis or AIFF file (by the output's
// extension) or as WAV on standard output, a block at a time.
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "as_played.h"
#include "commands.h"
#include "output_file.h"

namespace daxo_command {
namespace {

// Where decoded samples go: a file through libsndfile, or standard output
// as WAV (libsndfile writes WAV only where it can seek back to the header,
// so there the header is made here, from the length known beforehand).
class AudioOutput {
 public:
  // Output is moved into place only by finish(). An exception before it unwinds through the
  // destructor, which must release handles without committing anything.
  virtual ~AudioOutput() = default;
  virtual void write(const int16_t* samples, size_t frames) = 0;
  virtual void finish() = 0;
};

// Picks the stored sample type for a container. Ogg gets Vorbis whatever the depth. 8-bit samples
// are unsigned in WAV but signed in FLAC and AIFF, so the same source depth needs two subtypes.
int subtype_for(int major, unsigned bits) {
  if (major == SF_FORMAT_OGG) return SF_FORMAT_VORBIS;
  if (bits == 8) return major == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
  return SF_FORMAT_PCM_16;
}

class FileOutput : public AudioOutput {
 public:
  // Opens the encoder on the temporary path of file_, so the real output name is untouched until
  // commit(). The path must be one output_type() recognises, because its result is dereferenced
  // unchecked.
  FileOutput(const std::string& path, int rate, int channels, unsigned bits)
      : path_(path), file_(path) {
    if (!file_.error().empty()) throw Failure(file_.error());
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    int major = *output_type(path);
    info.format = major | subtype_for(major, bits);
    sf_ = sf_open(file_.temp_path().c_str(), SFM_WRITE, &info);
    // With no handle to ask, sf_strerror(nullptr) gives the reason of the failed open.
    if (!sf_) throw Failure("cannot write " + path + ": " + sf_strerror(nullptr));
  }
  // Closes the handle only when finish() was not reached; finish() sets sf_ to null so that it is
  // not closed twice.
  ~FileOutput() override {
    if (sf_) sf_close(sf_);
  }
  void write(const int16_t* samples, size_t frames) override {
    if (sf_writef_short(sf_, samples, sf_count_t(frames)) != sf_count_t(frames))
      throw Failure("cannot write " + path_ + ": " + sf_strerror(sf_));
  }
  // The order matters: the error text is read while the handle still exists, sf_close then
  // completes the header and the last encoded data, and only a file closed without error is
  // committed.
  void finish() override {
    std::string why = sf_strerror(sf_);
    int closed = sf_close(sf_);
    sf_ = nullptr;
    if (closed != 0) throw Failure("cannot write " + path_ + ": " + why);
    std::string error;
    if (!file_.commit(&error)) throw Failure(error);
  }

 private:
  std::string path_;
  vyros::OutputFile file_;
  SNDFILE* sf_ = nullptr;
};

class StdoutWav : public AudioOutput {
 public:
  // The header goes out before any sample, so frames must be the exact number that write() will
  // receive in total.
  StdoutWav(int rate, int channels, unsigned bits, uint64_t frames)
      : width_(bits / 8), channels_(unsigned(channels)) {
    uint64_t data = frames * channels_ * width_;
    // The RIFF size field holds 36 + data in 32 bits: 4 bytes for WAVE, 24 for the fmt chunk and 8
    // for the data chunk's own header.
    if (data > 0xFFFFFFFFull - 36) throw Failure("too long for a WAV file on standard output");
    uint32_t block = channels_ * width_;
    std::vector<uint8_t> h;
    auto text = [&](const char* s) { h.insert(h.end(), s, s + 4); };
    // Appends the low bytes of v, least significant first: put(48000, 4) gives 80 BB 00 00.
    auto put = [&](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) h.push_back(uint8_t(v >> (8 * i)));
    };
    text("RIFF"), put(uint32_t(36 + data), 4), text("WAVE");
    text("fmt "), put(16, 4), put(1, 2), put(channels_, 2), put(uint32_t(rate), 4);
    // Bytes per second, then bytes per frame: 16-bit stereo at 48000 Hz gives 192000 and 4.
    put(uint32_t(rate) * block, 4), put(block, 2), put(bits, 2);
    text("data"), put(uint32_t(data), 4);
    out(h.data(), h.size());
  }
  void write(const int16_t* samples, size_t frames) override {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < frames * channels_; ++i) {
      if (width_ == 1) {
        // Undoes sample16 exactly: a stored 200 was widened to 72 * 256 = 18432, and 18432 >> 8 is
        // 72, plus 128 is 200 again.
        bytes.push_back(uint8_t((samples[i] >> 8) + 128));  // unsigned 8-bit WAV samples
      } else {
        bytes.push_back(uint8_t(samples[i]));
        bytes.push_back(uint8_t(uint16_t(samples[i]) >> 8));
      }
    }
    out(bytes.data(), bytes.size());
  }
  void finish() override {
    // fwrite may only have filled the buffer, so a full disk or closed pipe can first show up
    // here.
    if (std::fflush(stdout) != 0) throw Failure("cannot write to standard output");
  }

 private:
  static void out(const uint8_t* p, size_t n) {
    if (std::fwrite(p, 1, n, stdout) != n) throw Failure("cannot write to standard output");
  }
  unsigned width_, channels_;
};

std::unique_ptr<AudioOutput> open_output(const std::string& path, int rate, int channels,
                                         unsigned bits, uint64_t frames) {
  if (path == "-") return std::make_unique<StdoutWav>(rate, channels, bits, frames);
  make_parent_folder(path);
  return std::make_unique<FileOutput>(path, rate, channels, bits);
}

// Where the samples come from: a coded file's decoded samples, a raw
// file's read as they are needed.
class Source {
 public:
  // Keeps a reference to r, which must outlive this object. For a raw file check_path leaves r.pcm
  // empty, so the samples are read from path instead.
  Source(const std::string& path, const daxo::LoadResult& r) : r_(r) {
    if (r.raw) raw_ = std::make_unique<daxo::RawSamples>(path, r);
  }
  size_t read(uint8_t* into, size_t n) {
    if (raw_) return raw_->read(into, n);
    size_t got = std::min(n, r_.pcm.size() - at_);
    std::copy_n(r_.pcm.data() + at_, got, into);
    at_ += got;
    return got;
  }
  // A failed read looks like the end of the samples to the reading loop. Calling this before
  // finish() keeps a cut-off file from being committed.
  void check(const std::string& path) const {
    if (raw_ && raw_->failed()) throw Failure(path + ": cannot be read to its end");
  }

 private:
  const daxo::LoadResult& r_;
  std::unique_ptr<daxo::RawSamples> raw_;
  size_t at_ = 0;
};

void write_stored(const DecodeOptions& o, const daxo::LoadResult& r, Source& source) {
  unsigned width = r.format.bits / 8u, f = r.format.frame_size();
  // The length is stored_frames, not the header's frame_count, since a raw file may end early and
  // the WAV header must match what follows.
  auto out = open_output(o.output, int(r.format.sample_rate), r.format.channels, r.format.bits,
                         r.stored_frames);
  // Room for 4096 whole frames, so that a full buffer never splits a frame between two writes.
  std::vector<uint8_t> bytes(4096 * f);
  std::vector<int16_t> samples;
  for (size_t got; (got = source.read(bytes.data(), bytes.size())) > 0;) {
    samples.clear();
    for (size_t i = 0; i + width <= got; i += width)
      samples.push_back(daxo::sample16(&bytes[i], r.format.bits));
    out->write(samples.data(), samples.size() / r.format.channels);
  }
  source.check(o.input);
  out->finish();
}

// Pulls source bytes through the callback as PlayedStream needs them. The output is 16-bit stereo
// at 48000 Hz whatever the file's own format is.
void write_as_played(const DecodeOptions& o, const daxo::LoadResult& r, Source& source) {
  daxo::PlayedStream played(r, o.volume,
                            [&](uint8_t* into, size_t n) { return source.read(into, n); });
  auto out = open_output(o.output, int(daxo::kOutputRate), 2, 16, played.total_frames());
  std::vector<int16_t> block(2 * daxo::PlayedStream::kMaxBlockFrames);
  for (size_t n; (n = played.next(block.data())) > 0;) out->write(block.data(), n);
  source.check(o.input);
  out->finish();
}

}  // namespace

std::optional<int> output_type(const std::string& path) {
  if (path == "-") return SF_FORMAT_WAV;
  std::string ext = std::filesystem::path(path).extension().string();
  // tolower takes an unsigned char value; a negative char from a non-ASCII name would be undefined
  // behaviour.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (ext == ".wav") return SF_FORMAT_WAV;
  if (ext == ".flac") return SF_FORMAT_FLAC;
  if (ext == ".ogg" || ext == ".oga") return SF_FORMAT_OGG;
  if (ext == ".aiff" || ext == ".aif") return SF_FORMAT_AIFF;
  return std::nullopt;
}

int decode(const DecodeOptions& o) {
  // Checked before the output is opened, so that a decode cannot replace its own input.
  if (daxo::same_file(o.input, o.output))
    throw Failure(o.output + ": is the input file; it is left as it is");
  std::string error;
  std::optional<daxo::LoadResult> r = daxo::check_path(o.input, &error);
  if (!r) throw Failure(error);
  if (!r->ok) throw Failure(o.input + ": the player refuses it (" + r->reason + ")");
  if (r->stored_frames < r->src_frames)
    warn(o.input + " holds " + std::to_string(r->stored_frames) + " of " +
         std::to_string(r->src_frames) + " frames; " +
         short_file_note(*r, o.as_played ? std::optional<int>(o.volume) : std::nullopt));
  Source source(o.input, *r);
  if (o.as_played) {
    // Only a warning, as a raw file the player would stall on can still be decoded.
    if (!r->stream_problem.empty()) warn(o.input + ": " + r->stream_problem);
    write_as_played(o, *r, source);
  } else {
    write_stored(o, *r, source);
  }
  return 0;
}

}  // namespace daxo_command
