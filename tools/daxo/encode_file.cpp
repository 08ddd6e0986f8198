#include "encode_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "output_file.h"

namespace daxo {
namespace {

// Ends a conversion early from inside its sink, with the reason.
struct Stop {
  std::string why;
};

std::string system_error() { return std::strerror(errno); }

bool write_all(std::FILE* f, const uint8_t* data, size_t n) {
  return n == 0 || std::fwrite(data, 1, n, f) == n;
}

// A raw DAXO file written as its samples come: a header to fill in at the
// end, then the samples. Standard output, which cannot be rewound, gets
// header and samples at the end, from an anonymous temporary file; a file
// kept in memory grows in its vector.
class RawTrackWriter {
 public:
  RawTrackWriter(const std::string& path, const Format& fmt, std::vector<uint8_t>* into)
      : path_(path), format_(fmt), into_(into) {
    if (into_) {
      into_->assign(kHeaderSize, 0);
      return;
    }
    if (path != "-") {
      file_.emplace(path);
      if (!file_->error().empty()) throw Stop{file_->error()};
    }
    out_ = file_ ? std::fopen(file_->temp_path().c_str(), "wb") : std::tmpfile();
    if (!out_) throw Stop{"cannot write " + path_ + ": " + system_error()};
    uint8_t placeholder[kHeaderSize] = {};
    check(write_all(out_, placeholder, sizeof placeholder));
  }
  ~RawTrackWriter() {
    if (out_) std::fclose(out_);
  }
  RawTrackWriter(const RawTrackWriter&) = delete;
  RawTrackWriter& operator=(const RawTrackWriter&) = delete;

  // False, writing nothing, when the file would be too long for a header.
  bool add(const uint8_t* data, size_t n) {
    if (bytes_ + n > 0xFFFFFFFFull) return false;
    if (into_)
      into_->insert(into_->end(), data, data + n);
    else
      check(write_all(out_, data, n));
    bytes_ += n;
    return true;
  }
  uint64_t bytes() const { return bytes_; }

  // Fills in the header and puts the file in place.
  void finish() {
    uint32_t frames = uint32_t(bytes_ / format_.frame_size());
    std::vector<uint8_t> header =
        serialize_header(make_header(format_, frames, uint32_t(bytes_), Coding::Raw));
    if (into_) {
      std::copy(header.begin(), header.end(), into_->begin());
      return;
    }
    if (!file_) return copy_to_stdout(header);
    check(std::fseek(out_, 0, SEEK_SET) == 0 && write_all(out_, header.data(), header.size()));
    int closed = std::fclose(out_);
    out_ = nullptr;
    check(closed == 0);
    std::string why;
    if (!file_->commit(&why)) throw Stop{why};
  }

 private:
  void check(bool ok) const {
    if (!ok) throw Stop{"cannot write " + path_ + ": " + system_error()};
  }
  void copy_to_stdout(const std::vector<uint8_t>& header) {
    check(std::fseek(out_, kHeaderSize, SEEK_SET) == 0 &&
          write_all(stdout, header.data(), header.size()));
    uint8_t piece[1 << 16];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, out_)) > 0;)
      check(write_all(stdout, piece, n));
    check(!std::ferror(out_) && std::fflush(stdout) == 0);
  }

  std::string path_;
  Format format_;
  std::optional<vyros::OutputFile> file_;  // none for standard output
  std::vector<uint8_t>* into_;
  std::FILE* out_ = nullptr;
  uint64_t bytes_ = 0;
};

// Why the player would not play a coded file; empty when it would.
std::string coded_refusal(const std::vector<uint8_t>& file) {
  LoadResult r = check_file(file);
  if (r.ok) return "";
  if (r.reason.find("heap") == std::string::npos || !r.header) return r.reason;
  uint64_t decoded = uint64_t(r.header->frame_count) * r.format.frame_size();
  return r.reason + " (" + std::to_string(coded_heap_bytes(r.header->payload_size, decoded)) +
         " bytes of " + std::to_string(kPlayerHeapSize) + ")";
}

// Why the player would not stream raw samples of this length to their end.
std::string raw_refusal(const Format& fmt, uint64_t frames) {
  uint64_t out = output_frames(frames, fmt.sample_rate);
  if (out > 0xFFFFFFFFull) return "track too long at 48000 Hz";
  return stream_problem(fmt, uint32_t(out));
}

// The same before reading, from the expected length: the blocks that are
// surely whole (all but the last one or two) decide. Empty when unknown.
std::string raw_refusal_ahead(const Encoder& e) {
  std::optional<uint64_t> frames = e.expected_frames();
  if (!frames) return "";
  uint64_t out = output_frames(*frames, e.format().sample_rate);
  if (out < 2 * kBlockFrames) return "";
  uint64_t whole = std::min<uint64_t>(out / kBlockFrames - 1, kStreamPatternBlocks) * kBlockFrames;
  return stream_problem(e.format(), uint32_t(whole));
}

// Whether samples this many bytes long could still be held in a coded
// file the player loads.
bool may_fit_coded(uint64_t bytes) { return coded_heap_bytes(1, bytes) <= kPlayerHeapSize; }

class FileEncoder {
 public:
  FileEncoder(const EncodeRequest& r, const std::function<void(const std::string&)>& warn)
      : req_(r), warn_(warn) {}

  EncodeResult run() {
    if (same_file(req_.input, req_.output))
      throw Stop{req_.output + ": is the input file; it is left as it is"};
    std::string error;
    encoder_ = Encoder::open(req_.input, req_.settings, &error);
    if (!encoder_) throw Stop{error};
    for (const std::string& w : encoder_->warnings()) warn_(w);
    size_t warned = encoder_->warnings().size();
    const Format& fmt = encoder_->format();
    std::optional<uint64_t> expected = encoder_->expected_frames();
    bool must_be_raw =
        req_.coding == CodingChoice::Raw || (req_.coding == CodingChoice::Auto && expected &&
                                             !may_fit_coded(*expected * fmt.frame_size()));
    if (must_be_raw) refuse_unless_forced(Coding::Raw, raw_refusal_ahead(*encoder_));
    if (!req_.into && req_.output != "-" && !make_parent_folder(req_.output, &error))
      throw Stop{error};

    EncodeResult result{fmt, Coding::Raw, 0, encoder_->steps()};
    if (req_.coding == CodingChoice::RunLength) {
      std::vector<uint8_t> pcm;
      convert([&](const uint8_t* b, size_t n) {
        if (pcm.size() + n > 0xFFFFFFFFull) throw Stop{too_long()};
        keep(pcm, b, n);
      });
      warn_new(warned);
      result.frames = pcm.size() / fmt.frame_size();
      write_whole(coded_file(pcm, true));
      result.coding = Coding::RunLength;
      return result;
    }
    RawTrackWriter raw(req_.output, fmt, req_.into);
    std::vector<uint8_t> small;  // the samples while a coded file may still hold them
    bool small_whole = req_.coding == CodingChoice::Auto;
    convert([&](const uint8_t* b, size_t n) {
      if (!raw.add(b, n)) throw Stop{too_long()};
      if (small_whole && !may_fit_coded(small.size() + n)) small_whole = false, small = {};
      if (small_whole) keep(small, b, n);
    });
    warn_new(warned);
    result.frames = raw.bytes() / fmt.frame_size();
    std::string raw_problem = raw_refusal(fmt, result.frames);
    if (small_whole) {
      std::vector<uint8_t> coded = coded_file(small, false);
      bool smaller = coded.size() < kHeaderSize + small.size();
      if (!coded.empty() && (smaller || !raw_problem.empty())) {
        write_whole(coded);
        result.coding = Coding::RunLength;
        return result;
      }
    }
    refuse_unless_forced(Coding::Raw, raw_problem);
    raw.finish();
    return result;
  }

 private:
  static void keep(std::vector<uint8_t>& into, const uint8_t* b, size_t n) {
    into.insert(into.end(), b, b + n);
  }

  template <class Sink> void convert(Sink sink) {
    std::string error;
    if (!encoder_->run(sink, &error)) throw Stop{error};
  }

  std::string too_long() const {
    return req_.input + ": too long for a DAXO file at " +
           std::to_string(encoder_->format().sample_rate) + " Hz";
  }

  // Warnings that came up while converting (clipping).
  void warn_new(size_t already) {
    const auto& all = encoder_->warnings();
    for (size_t i = already; i < all.size(); ++i) warn_(all[i]);
  }

  // The coded file, or (unless required) empty when the player would not
  // load it.
  std::vector<uint8_t> coded_file(const std::vector<uint8_t>& pcm, bool required) {
    std::vector<uint8_t> file = make_file(encoder_->format(), pcm, Coding::RunLength);
    std::string why = coded_refusal(file);
    if (!required && !why.empty()) return {};
    refuse_unless_forced(Coding::RunLength, why);
    return file;
  }

  void refuse_unless_forced(Coding c, const std::string& why) {
    if (why.empty() || (forced_warned_ && req_.force)) return;
    const char* name = c == Coding::Raw ? "raw" : "run-length coded";
    if (!req_.force)
      throw Stop{req_.output + ": the player would not play this " + name + " file: " + why +
                 (c == Coding::Raw ? "; try --coding auto or a lower --rate"
                                   : "; try --coding raw or auto") +
                 ", or --force to write it anyway"};
    warn_(req_.output + ": written anyway (--force), but the player would not play it: " + why);
    forced_warned_ = true;
  }

  void write_whole(const std::vector<uint8_t>& file) {
    std::string error;
    if (req_.into) {
      *req_.into = file;
      return;
    }
    bool ok = req_.output == "-"
                  ? write_all(stdout, file.data(), file.size()) && std::fflush(stdout) == 0
                  : write_bytes(req_.output, file, &error);
    if (!ok)
      throw Stop{error.empty() ? "cannot write " + req_.output + ": " + system_error() : error};
  }

  const EncodeRequest& req_;
  const std::function<void(const std::string&)>& warn_;
  std::unique_ptr<Encoder> encoder_;
  bool forced_warned_ = false;
};

}  // namespace

std::optional<EncodeResult> encode_file(const EncodeRequest& request,
                                        const std::function<void(const std::string&)>& warn,
                                        std::string* error) {
  try {
    return FileEncoder(request, warn).run();
  } catch (const Stop& stop) {
    *error = stop.why;
    return std::nullopt;
  }
}

}  // namespace daxo
