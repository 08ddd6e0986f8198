#include "services/playout.h"

#include <algorithm>
#include <cstring>

#include <vyros/abi.h>

namespace vyros {

namespace {

constexpr uint64_t kRate = abi::kAudioRate;
constexpr size_t kFrameBytes = abi::kAudioFrameBytes;

bool plays(AudioState s) { return s == AudioState::Playing || s == AudioState::Draining; }

}  // namespace

AudioPlayout::AudioPlayout(uint32_t ring_frames) : ring_(size_t(ring_frames) * kFrameBytes) {}

void AudioPlayout::queue(uint64_t now_us, const uint8_t* frames, uint32_t count) {
  std::lock_guard lock(mutex_);
  if (!plays(state_)) {
    if (played_ > 0 && now_us > sounding_until_us_)
      silent_frames_ += (now_us - sounding_until_us_) * kRate / 1000000;
    start_us_ = now_us;
    left_since_start_ = 0;
  }
  state_ = AudioState::Playing;
  if (!ring_.empty()) {
    size_t bytes = size_t(count) * kFrameBytes;
    size_t tail = (head_ + size_t(queued_) * kFrameBytes) % ring_.size();
    size_t first = std::min(bytes, ring_.size() - tail);
    std::memcpy(ring_.data() + tail, frames, first);
    std::memcpy(ring_.data(), frames + first, bytes - first);
  }
  queued_ += count;
  uint64_t end_frame = left_since_start_ + queued_;
  sounding_until_us_ = start_us_ + (end_frame * 1000000 + kRate - 1) / kRate;
}

uint64_t AudioPlayout::leave(uint8_t* out, uint64_t count) {
  std::lock_guard lock(mutex_);
  uint64_t n = plays(state_) ? std::min<uint64_t>(count, queued_) : 0;
  if (out) {
    size_t bytes = size_t(n) * kFrameBytes;
    size_t first = std::min(bytes, ring_.size() - head_);
    std::memcpy(out, ring_.data() + head_, first);
    std::memcpy(out + first, ring_.data(), bytes - first);
    std::memset(out + bytes, 0, size_t(count - n) * kFrameBytes);
  }
  if (!ring_.empty()) head_ = (head_ + size_t(n) * kFrameBytes) % ring_.size();
  queued_ -= uint32_t(n);
  left_since_start_ += n;
  played_ += n;
  // More was due than was queued: the queue ran dry.
  if (n < count && state_ == AudioState::Playing) {
    ++underruns_;
    state_ = AudioState::Starved;
  } else if (n < count && state_ == AudioState::Draining) {
    go_idle();
  }
  return n;
}

uint64_t AudioPlayout::frames_due(uint64_t now_us) const {
  std::lock_guard lock(mutex_);
  if (!plays(state_)) return 0;
  uint64_t elapsed = now_us > start_us_ ? now_us - start_us_ : 0;
  uint64_t due = elapsed * kRate / 1000000;
  return due > left_since_start_ ? due - left_since_start_ : 0;
}

void AudioPlayout::stop() {
  std::lock_guard lock(mutex_);
  // With nothing queued there is nothing to drain, so the state goes straight to Idle.
  if (state_ == AudioState::Playing && queued_ > 0)
    state_ = AudioState::Draining;
  else if (state_ == AudioState::Playing || state_ == AudioState::Starved)
    go_idle();
}

// Needs mutex_ held; a went_idle() override that calls state() or another locking member would
// deadlock.
void AudioPlayout::go_idle() {
  state_ = AudioState::Idle;
  went_idle();
  drained_.notify_all();
}

bool AudioPlayout::wait_while_draining(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return drained_.wait_for(lock, timeout, [this] { return state_ != AudioState::Draining; });
}

AudioState AudioPlayout::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

uint32_t AudioPlayout::queued_frames() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

uint64_t AudioPlayout::frames_played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

uint32_t AudioPlayout::underruns() const {
  std::lock_guard lock(mutex_);
  return underruns_;
}

uint64_t AudioPlayout::silent_frames() const {
  std::lock_guard lock(mutex_);
  return silent_frames_;
}

uint64_t AudioPlayout::sounding_until_us() const {
  std::lock_guard lock(mutex_);
  return sounding_until_us_;
}

}  // namespace vyros
