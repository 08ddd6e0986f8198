// The audio device's play-out: the frames it has queued and the state they
// are in, one state machine for every back end:
//
//   Idle --queue--> Playing --the queue runs dry (an underrun)--> Starved
//   Playing --stop--> Draining --the queue has played out--> Idle
//   Starved --queue--> Playing;  Starved --stop--> Idle
//
// A back end says only how frames leave the queue: the clock model
// (ModelPlayout, headless) lets them go at 48000 a second of the kernel's
// clock, a host device takes them as it plays them (live/SdlPlayout).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vyros {

enum class AudioState {
  Closed,    // not initialised
  Idle,      // initialised, nothing queued, not playing
  Playing,   // started: plays out what is queued
  Starved,   // started, but the queue ran dry (an underrun)
  Draining,  // stopped: plays out the rest, then goes idle
};

// The device has checked that the frames fit before it queues them. Safe
// for a back end whose frames leave on a thread of their own.
class AudioPlayout {
 public:
  virtual ~AudioPlayout() = default;
  AudioPlayout(const AudioPlayout&) = delete;
  AudioPlayout& operator=(const AudioPlayout&) = delete;

  // Brings the play-out up to now_us.
  virtual void update(uint64_t now_us) = 0;
  // Queues frames (4 bytes each: left, right, 16-bit little-endian) and
  // starts playing.
  virtual void queue(uint64_t now_us, const uint8_t* frames, uint32_t count);
  // Lets the queue play out, then idles.
  void stop();
  // Waits until a stopped queue has played out, if play-out takes real time.
  virtual void finish() {}

  AudioState state() const;  // never Closed
  uint32_t queued_frames() const;
  uint64_t frames_played() const;
  uint32_t underruns() const;
  // Frames of silence between the first frame played and the last: while
  // the queue was dry (an underrun) or had played out before more came.
  uint64_t silent_frames() const;
  // When the last frame queued finishes playing, at 48000 frames a second
  // from when the queue began to play (0 before any).
  uint64_t sounding_until_us() const;

 protected:
  // ring_frames: how many frames' bytes are kept for a back end that plays
  // them; 0 where frames leave as a count only.
  explicit AudioPlayout(uint32_t ring_frames = 0);

  // Up to count frames leave the front of the queue (their bytes into out,
  // when kept, and silence after them); fewer than count: the queue ran
  // dry. Gives how many left.
  uint64_t leave(uint8_t* out, uint64_t count);
  // Frames due to have left by now_us at 48000 a second since the queue
  // began to play, less those that have; 0 unless it plays.
  uint64_t frames_due(uint64_t now_us) const;
  // Waits up to timeout while the queue drains; false if it still does.
  bool wait_while_draining(std::chrono::milliseconds timeout);
  // The state has just become Idle (called with the state locked, on the
  // thread the frames leave on or the one that stopped the queue).
  virtual void went_idle() {}

 private:
  void go_idle();

  mutable std::mutex mutex_;
  std::condition_variable drained_;
  AudioState state_ = AudioState::Idle;
  std::vector<uint8_t> ring_;  // empty: no bytes kept
  size_t head_ = 0;            // byte of ring_ the next frame to leave begins at
  uint32_t queued_ = 0;
  uint64_t start_us_ = 0;  // when the queue last began to play
  uint64_t left_since_start_ = 0;
  uint64_t played_ = 0;
  uint64_t sounding_until_us_ = 0;
  uint32_t underruns_ = 0;
  uint64_t silent_frames_ = 0;
};

// The headless play-out: 48000 frames a second of the kernel's clock,
// worked out from the time each call passes, so it runs the same on the
// virtual and on the real-time clock.
class ModelPlayout : public AudioPlayout {
 public:
  void update(uint64_t now_us) override { leave(nullptr, frames_due(now_us)); }
};

}  // namespace vyros
