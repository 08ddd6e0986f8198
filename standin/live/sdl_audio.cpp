#include "live/sdl_audio.h"

#include <string>

#include "services/audio.h"
#include "services/live_backends.h"

namespace vyros {

namespace {

// How many frames the host device takes at a time: a power of two, at most
// 2048 (about 43 ms, so that its thread wakes some 23 times a second) and
// at most half the queue, which the guest then refills before the next.
uint16_t host_buffer_frames(uint32_t queue_frames) {
  uint16_t frames = 2048;
  while (frames > 64 && frames > queue_frames / 2) frames /= 2;
  return frames;
}

}  // namespace

SdlPlayout::SdlPlayout(std::shared_ptr<SdlContext> context, uint32_t buffer_frames)
    : AudioPlayout(buffer_frames), context_(std::move(context)) {
  want_.freq = AudioDevice::kRate;
  want_.format = AUDIO_S16LSB;
  want_.channels = 2;
  want_.samples = host_buffer_frames(buffer_frames);
  want_.callback = &SdlPlayout::callback;
  want_.userdata = this;
  if (!open()) throw DeviceUnavailable(std::string("no audio output: ") + SDL_GetError());
}

SdlPlayout::~SdlPlayout() {
  close();
  if (closing_.joinable()) closing_.join();
}

bool SdlPlayout::open() {
  if (closing_.joinable()) closing_.join();
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the host device needs.
  {
    QuietStderr quiet;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want_, &have, 0);
  }
  if (device_ == 0) return false;
  host_frames_ = have.samples;
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

// On a thread of its own: closing plays out what the host device still
// holds, for up to one of its buffers, which the guest need not wait for.
void SdlPlayout::close() {
  if (device_ == 0) return;
  if (closing_.joinable()) closing_.join();
  closing_ = std::thread([device = device_] { SDL_CloseAudioDevice(device); });
  device_ = 0;
}

void SdlPlayout::callback(void* self, Uint8* out, int bytes) {
  static_cast<SdlPlayout*>(self)->leave(out, uint32_t(bytes) / AudioDevice::kFrameBytes);
}

void SdlPlayout::went_idle() { idle_since_ = Steady::now(); }

// Frames are queued on this thread only, so a queue it sees idle stays
// idle until it queues again.
void SdlPlayout::update(uint64_t) {
  if (device_ != 0 && state() == AudioState::Idle &&
      Steady::now() >= idle_since_.load() + kRestAfter)
    close();
  else if (device_ == 0 && queued_frames() > 0 && Steady::now() >= open_failed_at_ + kRetryAfter &&
           !open())
    open_failed_at_ = Steady::now();
}

void SdlPlayout::queue(uint64_t now_us, const uint8_t* frames, uint32_t count) {
  AudioPlayout::queue(now_us, frames, count);
  // The host device was closed while idle: opened again, it begins with
  // these frames.
  if (device_ == 0 && !open()) open_failed_at_ = Steady::now();
}

void SdlPlayout::finish() {
  if (device_ == 0) {  // closed once idle: closing plays out the rest
    if (closing_.joinable()) closing_.join();
    return;
  }
  // A stopped queue plays out within its own length; the host device then
  // still holds one buffer of its own.
  uint32_t queue_ms = uint32_t(uint64_t(queued_frames()) * 1000 / AudioDevice::kRate);
  uint32_t host_ms = host_frames_ * 1000 / AudioDevice::kRate + 1;
  wait_while_draining(std::chrono::milliseconds(2 * queue_ms + 100));
  SDL_Delay(host_ms);
}

}  // namespace vyros
