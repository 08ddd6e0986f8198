#include "services/audio.h"

#include <algorithm>

#include "core/kernel.h"

namespace vyros {

void ModelPlayout::update(uint64_t now_us) {
  using State = AudioState;
  if (state_ != State::Playing && state_ != State::Draining) return;
  uint64_t elapsed = now_us > segment_start_us_ ? now_us - segment_start_us_ : 0;
  uint64_t due = elapsed * AudioDevice::kRate / 1000000 - segment_played_;
  uint64_t played = std::min<uint64_t>(due, queued_);
  queued_ -= static_cast<uint32_t>(played);
  segment_played_ += played;
  played_total_ += played;
  // The play position has passed the end of the queue: the device ran dry.
  if (due > played) {
    if (state_ == State::Playing) {
      ++underruns_;
      state_ = State::Starved;
    } else {
      state_ = State::Idle;
    }
  }
}

void ModelPlayout::queue(uint64_t now_us, const uint8_t*, uint32_t frames) {
  if (state_ == AudioState::Idle || state_ == AudioState::Starved) {
    segment_start_us_ = now_us;
    segment_played_ = 0;
  }
  state_ = AudioState::Playing;
  queued_ += frames;
  uint64_t end_frame = segment_played_ + queued_;
  sounding_until_us_ = segment_start_us_ + (end_frame * 1000000 + AudioDevice::kRate - 1) / AudioDevice::kRate;
}

void ModelPlayout::stop() {
  if (state_ == AudioState::Playing) {
    state_ = queued_ > 0 ? AudioState::Draining : AudioState::Idle;
  } else if (state_ == AudioState::Starved) {
    state_ = AudioState::Idle;
  }
}

AudioDevice::AudioDevice(AudioConfig config, std::unique_ptr<AudioPlayout> playout)
    : config_(config), playout_(std::move(playout)) {
  if (config_.buffer_frames == 0) config_.buffer_frames = 1;
  if (!playout_) playout_ = std::make_unique<ModelPlayout>();
}

int32_t AudioDevice::probe() const { return config_.present ? 0 : kAudioNoDevice; }

int32_t AudioDevice::init(uint64_t now_us) {
  if (!config_.present) return kAudioNoDevice;
  if (config_.init_fails) return kAudioIoError;
  update(now_us);
  open_ = true;
  return 0;
}

void AudioDevice::update(uint64_t now_us) {
  if (open_) playout_->update(now_us);
}

void AudioDevice::accept(uint64_t now_us, const uint8_t* data, uint32_t frames) {
  playout_->queue(now_us, data, frames);
  accepted_total_ += frames;
  if (!config_.keep_capture && !wav_) return;
  int16_t samples[2 * kMaxChunkBytes / kFrameBytes];
  for (uint32_t done = 0; done < frames;) {
    uint32_t n = std::min<uint32_t>(frames - done, kMaxChunkBytes / kFrameBytes);
    const uint8_t* from = data + size_t(done) * kFrameBytes;
    for (uint32_t i = 0; i < 2 * n; ++i)
      samples[i] = static_cast<int16_t>(from[2 * i] | from[2 * i + 1] << 8);
    if (config_.keep_capture) captured_.insert(captured_.end(), samples, samples + 2 * n);
    if (wav_) wav_->append(samples, n);
    done += n;
  }
}

int32_t AudioDevice::write(uint64_t now_us, const uint8_t* data, uint32_t bytes) {
  if (!open_) return kAudioNoDevice;
  if (bytes % kFrameBytes != 0 || bytes > kMaxChunkBytes) return kAudioBadSize;
  update(now_us);
  uint32_t frames = bytes / kFrameBytes;
  if (frames > free_frames()) return kAudioFull;
  if (frames > 0) accept(now_us, data, frames);
  return static_cast<int32_t>(bytes);
}

int32_t AudioDevice::stream_write(uint64_t now_us, const uint8_t* data, uint32_t bytes) {
  if (!open_) return kAudioNoDevice;
  update(now_us);
  constexpr uint32_t kUnitFrames = kStreamUnit / kFrameBytes;
  uint32_t whole_units = bytes / kStreamUnit;
  uint32_t units = std::min(whole_units, free_frames() / kUnitFrames);
  if (units > 0) accept(now_us, data, units * kUnitFrames);
  // The short piece after the last whole unit goes in only when every unit
  // before it did; stray bytes past its last whole frame are dropped.
  uint32_t tail = bytes % kStreamUnit;
  uint32_t tail_frames = tail / kFrameBytes;
  if (units == whole_units && tail > 0 && tail_frames <= free_frames()) {
    if (tail_frames > 0) accept(now_us, data + units * kStreamUnit, tail_frames);
    ++units;
  }
  return static_cast<int32_t>(units);
}

int32_t AudioDevice::stop(uint64_t now_us) {
  if (!open_) return kAudioNoDevice;
  update(now_us);
  ++stops_;
  playout_->stop();
  return 0;
}

void AudioDevice::record_wav(const std::string& path) {
  wav_ = std::make_unique<WavStream>(path, int(kRate), 2);
}

bool AudioDevice::finish_wav(std::string* error) {
  if (!wav_) return true;
  bool ok = wav_->finish(error);
  wav_.reset();
  return ok;
}

std::vector<SyscallEntry> AudioService::calls() {
  AudioDevice* d = device_.get();
  return {
      {113, "audio_probe", [d](Kernel&, const SyscallArgs&) { return d->probe(); }},
      {114, "audio_init",
       [d](Kernel& k, const SyscallArgs&) { return d->init(k.clock().now_us()); }},
      {115, "audio_write",
       [d](Kernel& k, const SyscallArgs& a) -> int32_t {
         uint32_t bytes = a.slot[1];
         if (d->state() == AudioDevice::State::Closed) return kAudioNoDevice;
         if (bytes > AudioDevice::kMaxChunkBytes) return kAudioBadSize;
         std::vector<uint8_t> data = k.memory().read(a.slot[0], bytes);  // a bad pointer: -14
         return d->write(k.clock().now_us(), data.data(), bytes);
       }},
      {116, "audio_stop",
       [d](Kernel& k, const SyscallArgs&) { return d->stop(k.clock().now_us()); }},
      {118, "audio_stream_write",
       [d](Kernel& k, const SyscallArgs& a) -> int32_t {
         if (d->state() == AudioDevice::State::Closed) return kAudioNoDevice;
         // Only the bytes the device can take are read from the guest.
         uint64_t now = k.clock().now_us();
         d->update(now);
         uint32_t room = d->free_frames() * AudioDevice::kFrameBytes;
         uint32_t bytes = a.slot[1];
         if (bytes > room) bytes = room / AudioDevice::kStreamUnit * AudioDevice::kStreamUnit;
         std::vector<uint8_t> data = k.memory().read(a.slot[0], bytes);
         return d->stream_write(now, data.data(), bytes);
       }},
  };
}

}  // namespace vyros
