// Live play-out: the audio device's queue feeds a real host audio device
// through SDL's audio callback, where frames leave the queue as the host
// device takes them. The fill level is what has been queued minus what the
// callback has handed to the host device, so refusals and underruns follow
// real playback. Once a stopped queue has played out and the device has
// stayed idle for a while, the host device is closed, so that its thread
// no longer wakes; the next frames queued open it again.
#pragma once
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "live/sdl_context.h"
#include "services/playout.h"

namespace vyros {

class SdlPlayout : public AudioPlayout {
 public:
  // Opens the host's default output at 48000 Hz, 16-bit stereo, with a
  // queue of buffer_frames; throws DeviceUnavailable with one line.
  SdlPlayout(std::shared_ptr<SdlContext> context, uint32_t buffer_frames);
  ~SdlPlayout() override;

  // The callback plays out on its own; this closes the host device once it
  // has been idle for kRestAfter (and opens it again where that failed).
  void update(uint64_t now_us) override;
  void queue(uint64_t now_us, const uint8_t* frames, uint32_t count) override;
  void finish() override;
  // Whether the host device is open (it is closed while it rests).
  bool host_device_open() const { return device_ != 0; }

 private:
  // Idle this long, the guest has paused rather than stopped for a moment:
  // the host device is closed.
  static constexpr std::chrono::milliseconds kRestAfter{250};
  // How often opening the host device again is retried after it failed.
  static constexpr std::chrono::seconds kRetryAfter{1};
  using Steady = std::chrono::steady_clock;

  static void callback(void* self, Uint8* out, int bytes);
  void went_idle() override;
  bool open();  // false when the host device cannot be had
  void close();

  std::shared_ptr<SdlContext> context_;
  SDL_AudioSpec want_{};
  uint32_t host_frames_ = 0;      // frames the host device asks for at a time
  SDL_AudioDeviceID device_ = 0;  // 0 while closed
  std::thread closing_;           // closes the device that was open last
  std::atomic<Steady::time_point> idle_since_{Steady::now()};
  Steady::time_point open_failed_at_;
};

}  // namespace vyros
