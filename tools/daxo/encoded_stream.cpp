#include "encoded_stream.h"

#include <algorithm>
#include <cstring>

#include "clock_text.h"

namespace daxo {

std::unique_ptr<EncodedStream> EncodedStream::open(const std::string& input,
                                                   const EncodeSettings& settings,
                                                   std::string* error) {
  std::unique_ptr<EncodedStream> s(new EncodedStream);
  s->input_ = input;
  s->settings_ = settings;
  if (!s->restart()) {
    *error = s->problem_;
    return nullptr;
  }
  std::optional<uint64_t> frames = s->encoder_->expected_frames();
  s->format_ = s->encoder_->format();
  uint64_t frame_bytes = s->format_.frame_size();
  if (!frames) {
    *error = input + ": its length is not known before it is read";
    return nullptr;
  }
  // As encode_file decides: a file that might be coded and held is not raw.
  if (coded_heap_bytes(1, *frames * frame_bytes) <= kPlayerHeapSize) {
    *error = input + ": short enough to be held whole";
    return nullptr;
  }
  if (*frames * frame_bytes > 0xFFFFFFFFull) {
    *error = input + ": too long for a DAXO file";
    return nullptr;
  }
  s->frames_ = *frames;
  s->size_ = kHeaderSize + *frames * frame_bytes;
  s->header_ = serialize_header(
      make_header(s->format_, uint32_t(*frames), uint32_t(*frames * frame_bytes), Coding::Raw));
  return s;
}

bool EncodedStream::restart() {
  std::string error;
  encoder_ = Encoder::open(input_, settings_, &error);
  pending_.clear();
  start_ = 0;
  ended_ = false;
  if (!encoder_) {
    problem_ = error;
    ended_ = true;
    return false;
  }
  return true;
}

bool EncodedStream::make_more() {
  if (ended_) return false;
  uint64_t payload = size_ - kHeaderSize;
  std::string error;
  Encoder::Step step = encoder_->step(
      [this](const uint8_t* b, size_t n) { pending_.insert(pending_.end(), b, b + n); }, &error);
  // Never more than the header promised.
  uint64_t end = start_ + pending_.size();
  if (end > payload) pending_.resize(size_t(payload - start_));
  if (step == Encoder::Step::More && end < payload) return true;
  ended_ = true;
  uint64_t made = std::min(end, payload);
  // A length the input's header only estimates (some MP3 files) may miss
  // by a little: a shortfall under half a second that no error caused is
  // the end of the track, not a problem.
  uint64_t missing = (payload - made) / format_.frame_size();
  bool noticed = step == Encoder::Step::Failed || missing * 2 > format_.sample_rate;
  if (made < payload) held_ = made / format_.frame_size();
  if (made < payload && noticed) {
    uint64_t ms = *held_ * 1000 / format_.sample_rate;
    uint64_t whole = frames_ * 1000 / format_.sample_rate;
    problem_ =
        input_ + ": " +
        (step == Encoder::Step::Failed ? error.substr(std::min(error.size(), input_.size() + 2))
                                       : std::string("the input ends early")) +
        "; played " + vyros::clock_text(ms) + " of " + vyros::clock_text(whole);
  }
  return true;
}

size_t EncodedStream::read_at(uint64_t offset, uint8_t* out, size_t n) {
  if (offset >= size_) return 0;
  n = size_t(std::min<uint64_t>(n, size_ - offset));
  size_t done = 0;
  if (offset < kHeaderSize) {
    done = std::min<size_t>(n, size_t(kHeaderSize - offset));
    std::memcpy(out, header_.data() + offset, done);
  }
  uint64_t at = offset + done - kHeaderSize;  // payload offset
  if (done < n && at < start_ && !restart()) return done;
  while (done < n) {
    uint64_t end = start_ + pending_.size();
    if (at >= start_ && at < end) {
      size_t take = std::min<size_t>(n - done, size_t(end - at));
      std::memcpy(out + done, pending_.data() + (at - start_), take);
      done += take;
      at += take;
      continue;
    }
    // The read lies past what is made: that goes, more comes.
    start_ = end;
    pending_.clear();
    if (!make_more()) break;
  }
  return done;
}

}  // namespace daxo
