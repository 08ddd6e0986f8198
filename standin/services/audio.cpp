#include "services/audio.h"

#include <algorithm>

#include "core/kernel.h"

namespace vyros {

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
  // A stream write can bring more frames than the array holds, so they are copied in pieces.
  for (uint32_t done = 0; done < frames;) {
    uint32_t n = std::min<uint32_t>(frames - done, kMaxChunkBytes / kFrameBytes);
    const uint8_t* from = data + size_t(done) * kFrameBytes;
    // Low byte first, whatever the host's own order: bytes 0x00 0x80 give 0x8000, which is -32768.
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
  // Nothing is queued on a refusal, so the guest can offer the same chunk again.
  if (frames > free_frames()) return kAudioFull;
  if (frames > 0) accept(now_us, data, frames);
  return static_cast<int32_t>(bytes);
}

// Every whole unit completes 1024 frames, whatever part of a frame is kept
// before it; the short piece after the last one goes in only when every
// unit before it did and the frames it completes fit.
uint32_t AudioDevice::stream_bytes_taken(uint32_t offered) const {
  // With 4-byte frames a unit is 4096 bytes. Of 10000 bytes offered, two units leave a tail of
  // 1808, or 452 frames. With 2500 frames free, 452 are left and all 10000 bytes go in; with 2400
  // free, only 8192 do.
  constexpr uint32_t kUnitFrames = kStreamUnit / kFrameBytes;
  uint32_t whole_units = offered / kStreamUnit;
  uint32_t units = std::min(whole_units, free_frames() / kUnitFrames);
  uint32_t tail = offered % kStreamUnit;
  uint32_t left = free_frames() - units * kUnitFrames;
  bool tail_fits = units == whole_units && (partial_bytes_ + tail) / kFrameBytes <= left;
  return units * kStreamUnit + (tail_fits ? tail : 0);
}

int32_t AudioDevice::stream_write(uint64_t now_us, const uint8_t* data, uint32_t bytes) {
  if (!open_) return kAudioNoDevice;
  update(now_us);
  uint32_t taken = stream_bytes_taken(bytes);
  accept_stream_bytes(now_us, data, taken);
  // Counts units, not bytes, with a short tail as one: 10000 bytes taken give 3, 8192 give 2.
  return static_cast<int32_t>((taken + kStreamUnit - 1) / kStreamUnit);
}

// Queues the frames the bytes complete, the first joined to the bytes kept
// from the last stream write, and keeps what is left of a frame.
void AudioDevice::accept_stream_bytes(uint64_t now_us, const uint8_t* data, uint32_t bytes) {
  // With 3 bytes kept and 10 new ones, the first completes a frame, the next 8 make two more and
  // the last is kept. Too few bytes to complete the frame are only added to those kept.
  if (partial_bytes_ > 0) {
    uint32_t n = std::min(kFrameBytes - partial_bytes_, bytes);
    std::copy(data, data + n, partial_ + partial_bytes_);
    partial_bytes_ += n;
    data += n;
    bytes -= n;
    if (partial_bytes_ < kFrameBytes) return;
    accept(now_us, partial_, 1);
    partial_bytes_ = 0;
  }
  uint32_t frames = bytes / kFrameBytes;
  if (frames > 0) accept(now_us, data, frames);
  partial_bytes_ = bytes % kFrameBytes;
  std::copy(data + size_t(frames) * kFrameBytes, data + bytes, partial_);
}

int32_t AudioDevice::stop(uint64_t now_us) {
  if (!open_) return kAudioNoDevice;
  update(now_us);
  ++stops_;
  playout_->stop();
  return 0;
}

void AudioDevice::close(uint64_t now_us) {
  if (!open_) return;
  // Must come before open_ is cleared, since update() does nothing on a closed device.
  update(now_us);
  playout_->stop();
  open_ = false;
  partial_bytes_ = 0;  // a frame the process began and never finished
}

void AudioDevice::record_wav(const std::string& path, uint64_t max_bytes) {
  wav_ = std::make_unique<WavStream>(path, int(kRate), 2);
  wav_->set_limit(max_bytes);
}

bool AudioDevice::finish_wav(std::string* error) {
  if (!wav_) return true;
  bool ok = wav_->finish(error);
  // Dropped even when finishing failed, so a second call finds no recording and returns true.
  wav_.reset();
  return ok;
}

std::vector<SyscallEntry> AudioService::calls() {
  AudioDevice* d = device_.get();
  return {
      {abi::call::audio_probe, [d](Kernel&, const SyscallArgs&) { return d->probe(); }},
      {abi::call::audio_init,
       [d](Kernel& k, const SyscallArgs&) { return d->init(k.clock().now_us()); }},
      {abi::call::audio_write,
       [d](Kernel& k, const SyscallArgs& a) -> int32_t {
         uint32_t bytes = a.slot[1];
         if (d->state() == AudioDevice::State::Closed) return kAudioNoDevice;
         if (bytes > AudioDevice::kMaxChunkBytes) return kAudioBadSize;
         std::vector<uint8_t> data = k.memory().read(a.slot[0], bytes);  // a bad pointer: -14
         int32_t result = d->write(k.clock().now_us(), data.data(), bytes);
         if (d->wav_limit_reached()) k.stop_for_output_limit();
         return result;
       }},
      {abi::call::audio_stop,
       [d](Kernel& k, const SyscallArgs&) { return d->stop(k.clock().now_us()); }},
      {abi::call::audio_stream_write,
       [d](Kernel& k, const SyscallArgs& a) -> int32_t {
         if (d->state() == AudioDevice::State::Closed) return kAudioNoDevice;
         // Only the bytes the device takes are read from the guest.
         uint64_t now = k.clock().now_us();
         d->update(now);
         uint32_t bytes = d->stream_bytes_taken(a.slot[1]);
         std::vector<uint8_t> data = k.memory().read(a.slot[0], bytes);
         int32_t result = d->stream_write(now, data.data(), bytes);
         if (d->wav_limit_reached()) k.stop_for_output_limit();
         return result;
       }},
  };
}

}  // namespace vyros
