// The stand-in's audio device: a fixed-size buffer of 48000 Hz, 16-bit,
// two-channel frames. The device's rules as the guest sees them (whole
// chunk or refusal, stream units, result codes) are kept here; where the
// frames go and how fast they play out is its play-out back end: the clock
// model below (headless runs) or a real host device (live runs).
//
// The model computes play-out lazily from the clock time passed to each
// call, so it works the same on the virtual and on the real-time clock.
// Writes never wait: a chunk that does not fit is refused at once.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/service.h"
#include "services/wav_stream.h"

namespace vyros {

struct AudioConfig {
  uint32_t buffer_frames = 4096;  // about 85 ms at 48000 Hz
  bool present = true;            // false: the probe reports no device
  bool init_fails = false;        // true: initialisation fails
  // Keep every accepted frame in memory (tests read it with captured());
  // off by default, so a long run holds no audio.
  bool keep_capture = false;
};

// Results of the device calls besides success.
constexpr int32_t kAudioNoDevice = -19;  // no device, or not initialised
constexpr int32_t kAudioIoError = -5;    // initialisation failed
constexpr int32_t kAudioFull = -11;      // the chunk does not fit now
constexpr int32_t kAudioBadSize = -22;   // byte count the call cannot take

enum class AudioState {
  Closed,    // not initialised
  Idle,      // initialised, nothing queued, not playing
  Playing,   // started: plays out what is queued
  Starved,   // started, but the queue ran dry (an underrun)
  Draining,  // stopped: plays out the rest, then goes idle
};

// Where accepted frames go: the queue, its play-out and its figures. The
// device has checked that the frames fit before it queues them.
class AudioPlayout {
 public:
  virtual ~AudioPlayout() = default;
  // Brings the play-out up to now_us.
  virtual void update(uint64_t now_us) = 0;
  // Queues frames (4 bytes each: left, right, 16-bit little-endian) and
  // starts playing.
  virtual void queue(uint64_t now_us, const uint8_t* frames, uint32_t count) = 0;
  // Lets the queue play out, then idles.
  virtual void stop() = 0;
  // Waits until a stopped queue has played out, if play-out takes real time.
  virtual void finish() {}
  virtual AudioState state() const = 0;  // never Closed
  virtual uint32_t queued_frames() const = 0;
  virtual uint64_t frames_played() const = 0;
  virtual uint32_t underruns() const = 0;
  // When the last frame queued finishes playing (0 before any).
  virtual uint64_t sounding_until_us() const = 0;
};

// The headless play-out: 48000 frames per second of the kernel's clock.
class ModelPlayout : public AudioPlayout {
 public:
  void update(uint64_t now_us) override;
  void queue(uint64_t now_us, const uint8_t* frames, uint32_t count) override;
  void stop() override;
  AudioState state() const override { return state_; }
  uint32_t queued_frames() const override { return queued_; }
  uint64_t frames_played() const override { return played_total_; }
  uint32_t underruns() const override { return underruns_; }
  uint64_t sounding_until_us() const override { return sounding_until_us_; }

 private:
  AudioState state_ = AudioState::Idle;
  uint32_t queued_ = 0;
  uint64_t segment_start_us_ = 0;  // when the current stretch of play-out began
  uint64_t segment_played_ = 0;    // frames played in that stretch
  uint64_t played_total_ = 0;
  uint64_t sounding_until_us_ = 0;
  uint32_t underruns_ = 0;
};

class AudioDevice {
 public:
  static constexpr uint32_t kRate = 48000;
  static constexpr uint32_t kFrameBytes = 4;
  static constexpr uint32_t kMaxChunkBytes = 4096;  // largest audio write
  static constexpr uint32_t kStreamUnit = 4096;     // unit of the stream write

  using State = AudioState;

  // Without a play-out back end the device plays out on the clock model.
  explicit AudioDevice(AudioConfig config = {}, std::unique_ptr<AudioPlayout> playout = nullptr);

  int32_t probe() const;
  int32_t init(uint64_t now_us);
  // Audio write: the whole chunk or nothing. Result: bytes taken or negative.
  int32_t write(uint64_t now_us, const uint8_t* data, uint32_t bytes);
  // Stream write: whole 4096-byte units while they fit, then a final short
  // piece if it fits. Result: units taken (the short piece counts 1).
  int32_t stream_write(uint64_t now_us, const uint8_t* data, uint32_t bytes);
  // Lets the queue play out, then idles; the next write starts again.
  int32_t stop(uint64_t now_us);

  // Brings the play-out up to now_us (every call does this first).
  void update(uint64_t now_us);

  const AudioConfig& config() const { return config_; }
  State state() const { return open_ ? playout_->state() : State::Closed; }
  uint32_t queued_frames() const { return playout_->queued_frames(); }
  uint32_t free_frames() const { return config_.buffer_frames - queued_frames(); }
  uint64_t frames_accepted() const { return accepted_total_; }
  uint64_t frames_played() const { return playout_->frames_played(); }
  uint32_t underruns() const { return playout_->underruns(); }
  uint32_t stops() const { return stops_; }
  // Waits for a stopped queue to play out where play-out takes real time.
  void finish() { playout_->finish(); }
  // When the last frame handed over finishes playing (0 before any): from
  // then on the device is silent until the next write.
  uint64_t sounding_until_us() const { return playout_->sounding_until_us(); }

  // With keep_capture, every accepted frame in order: left, right, ...
  const std::vector<int16_t>& captured() const { return captured_; }

  // Streams every frame accepted from now on into a 48 kHz 16-bit stereo
  // WAV file; finish_wav completes it (false, with a reason, on failure).
  void record_wav(const std::string& path);
  bool finish_wav(std::string* error);

 private:
  void accept(uint64_t now_us, const uint8_t* data, uint32_t frames);

  AudioConfig config_;
  std::unique_ptr<AudioPlayout> playout_;
  bool open_ = false;  // initialised
  uint64_t accepted_total_ = 0;
  uint32_t stops_ = 0;
  std::vector<int16_t> captured_;
  std::unique_ptr<WavStream> wav_;
};

// Calls 113 (probe), 114 (init), 115 (write), 116 (stop), 118 (stream write).
class AudioService : public Service {
 public:
  explicit AudioService(std::shared_ptr<AudioDevice> device) : device_(std::move(device)) {}
  const char* name() const override { return "audio"; }
  std::vector<SyscallEntry> calls() override;
  AudioDevice& device() { return *device_; }

 private:
  std::shared_ptr<AudioDevice> device_;
};

}  // namespace vyros
