// Live play-out: the audio device's queue feeds a real host audio device
// through SDL's audio callback. The fill level is what has been queued
// minus what the callback has handed to the host device, so refusals and
// underruns follow real playback.
#pragma once
#include <SDL.h>

#include <memory>
#include <mutex>
#include <vector>

#include "live/sdl_context.h"
#include "services/audio.h"

namespace vyros {

class SdlPlayout : public AudioPlayout {
 public:
  // Opens the host's default output at 48000 Hz, 16-bit stereo, with a
  // queue of buffer_frames; throws DeviceUnavailable with one line.
  SdlPlayout(std::shared_ptr<SdlContext> context, uint32_t buffer_frames);
  ~SdlPlayout() override;
  SdlPlayout(const SdlPlayout&) = delete;
  SdlPlayout& operator=(const SdlPlayout&) = delete;

  void update(uint64_t) override {}  // the callback plays out on its own
  void queue(uint64_t now_us, const uint8_t* frames, uint32_t count) override;
  void stop() override;
  void finish() override;
  AudioState state() const override;
  uint32_t queued_frames() const override;
  uint64_t frames_played() const override;
  uint32_t underruns() const override;
  uint64_t sounding_until_us() const override;

 private:
  static void callback(void* self, Uint8* out, int bytes);
  void consume(uint8_t* out, uint32_t bytes);

  std::shared_ptr<SdlContext> context_;
  SDL_AudioDeviceID device_ = 0;
  uint32_t host_frames_ = 0;  // frames the host device asks for at a time
  mutable std::mutex mutex_;  // the callback runs on SDL's audio thread
  std::vector<uint8_t> ring_;
  size_t head_ = 0;  // next byte the callback takes
  size_t fill_ = 0;  // bytes queued
  AudioState state_ = AudioState::Idle;
  uint64_t played_ = 0;
  uint32_t underruns_ = 0;
  uint64_t sounding_until_us_ = 0;  // host clock time the queue would run dry
};

}  // namespace vyros
