#include "live/sdl_audio.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "services/devices.h"

namespace vyros {

namespace {
constexpr uint16_t kHostBufferFrames = 1024;  // about 21 ms
}

SdlPlayout::SdlPlayout(std::shared_ptr<SdlContext> context, uint32_t buffer_frames)
    : context_(std::move(context)), ring_(size_t(buffer_frames) * AudioDevice::kFrameBytes) {
  SDL_AudioSpec want{}, have{};
  want.freq = AudioDevice::kRate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = kHostBufferFrames;
  want.callback = &SdlPlayout::callback;
  want.userdata = this;
  // No changes allowed: SDL converts to whatever the host device needs.
  {
    QuietStderr quiet;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (device_ == 0)
    throw DeviceUnavailable(std::string("live play needs an audio device: ") + SDL_GetError());
  host_frames_ = have.samples;
  SDL_PauseAudioDevice(device_, 0);
}

SdlPlayout::~SdlPlayout() { SDL_CloseAudioDevice(device_); }

void SdlPlayout::callback(void* self, Uint8* out, int bytes) {
  static_cast<SdlPlayout*>(self)->consume(out, uint32_t(bytes));
}

void SdlPlayout::consume(uint8_t* out, uint32_t bytes) {
  std::lock_guard lock(mutex_);
  size_t taken = std::min<size_t>(bytes, fill_);
  size_t first = std::min(taken, ring_.size() - head_);
  std::memcpy(out, ring_.data() + head_, first);
  std::memcpy(out + first, ring_.data(), taken - first);
  std::memset(out + taken, 0, bytes - taken);
  head_ = (head_ + taken) % ring_.size();
  fill_ -= taken;
  played_ += taken / AudioDevice::kFrameBytes;
  if (taken < bytes) {
    // The host device wanted more than was queued: the device ran dry.
    if (state_ == AudioState::Playing) {
      ++underruns_;
      state_ = AudioState::Starved;
    } else if (state_ == AudioState::Draining) {
      state_ = AudioState::Idle;
    }
  }
}

void SdlPlayout::queue(uint64_t now_us, const uint8_t* frames, uint32_t count) {
  std::lock_guard lock(mutex_);
  size_t bytes = size_t(count) * AudioDevice::kFrameBytes;
  size_t tail = (head_ + fill_) % ring_.size();
  size_t first = std::min(bytes, ring_.size() - tail);
  std::memcpy(ring_.data() + tail, frames, first);
  std::memcpy(ring_.data(), frames + first, bytes - first);
  fill_ += bytes;
  state_ = AudioState::Playing;
  uint64_t queued = fill_ / AudioDevice::kFrameBytes;
  sounding_until_us_ = now_us + (queued * 1000000 + AudioDevice::kRate - 1) / AudioDevice::kRate;
}

uint64_t SdlPlayout::sounding_until_us() const {
  std::lock_guard lock(mutex_);
  return sounding_until_us_;
}

void SdlPlayout::stop() {
  std::lock_guard lock(mutex_);
  if (state_ == AudioState::Playing)
    state_ = fill_ > 0 ? AudioState::Draining : AudioState::Idle;
  else if (state_ == AudioState::Starved)
    state_ = AudioState::Idle;
}

void SdlPlayout::finish() {
  // A stopped queue plays out within its own length; the host device then
  // still holds one buffer of its own.
  uint32_t queue_ms = uint32_t(ring_.size() / AudioDevice::kFrameBytes * 1000 / AudioDevice::kRate);
  uint32_t host_ms = host_frames_ * 1000 / AudioDevice::kRate + 1;
  uint32_t deadline = SDL_GetTicks() + 2 * queue_ms + 100;
  while (state() == AudioState::Draining && !SDL_TICKS_PASSED(SDL_GetTicks(), deadline))
    SDL_Delay(2);
  SDL_Delay(host_ms);
}

AudioState SdlPlayout::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

uint32_t SdlPlayout::queued_frames() const {
  std::lock_guard lock(mutex_);
  return uint32_t(fill_ / AudioDevice::kFrameBytes);
}

uint64_t SdlPlayout::frames_played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

uint32_t SdlPlayout::underruns() const {
  std::lock_guard lock(mutex_);
  return underruns_;
}

}  // namespace vyros
