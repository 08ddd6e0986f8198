// The stand-in's audio device: a fixed-size buffer of 48000 Hz, 16-bit,
// two-channel frames. The device's rules as the guest sees them (whole
// chunk or refusal, stream units, a stream's partial frame, result codes)
// are kept here; where the frames go and how fast they play out is its
// play-out (playout.h): the clock model (headless runs) or a real host
// device (live runs). Writes never wait: a chunk that does not fit is
// refused at once.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vyros/abi.h>

#include "core/service.h"
#include "services/playout.h"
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
constexpr int32_t kAudioNoDevice = -VYROS_ENODEV;  // no device, or not initialised
constexpr int32_t kAudioIoError = -VYROS_EIO;      // initialisation failed
constexpr int32_t kAudioFull = -VYROS_EAGAIN;      // the chunk does not fit now
constexpr int32_t kAudioBadSize = -VYROS_EINVAL;   // byte count the call cannot take

class AudioDevice {
 public:
  static constexpr uint32_t kRate = abi::kAudioRate;
  static constexpr uint32_t kFrameBytes = abi::kAudioFrameBytes;
  static constexpr uint32_t kMaxChunkBytes = abi::kAudioWriteMaxBytes;  // largest audio write
  static constexpr uint32_t kStreamUnit = abi::kAudioStreamUnitBytes;   // unit of the stream write

  using State = AudioState;

  // Without a play-out back end the device plays out on the clock model.
  explicit AudioDevice(AudioConfig config = {}, std::unique_ptr<AudioPlayout> playout = nullptr);

  int32_t probe() const;
  int32_t init(uint64_t now_us);
  // Audio write: the whole chunk or nothing. Result: bytes taken or negative.
  int32_t write(uint64_t now_us, const uint8_t* data, uint32_t bytes);
  // Stream write: whole 4096-byte units while they fit, then a final short
  // piece if it fits. Result: units taken (the short piece counts 1). The
  // bytes taken after the last whole frame are kept: they begin the first
  // frame of the next stream write, whatever comes between.
  int32_t stream_write(uint64_t now_us, const uint8_t* data, uint32_t bytes);
  // How many of the bytes offered to a stream write it would take now
  // (after update): the front of the offer.
  uint32_t stream_bytes_taken(uint32_t offered) const;
  // Lets the queue play out, then idles; the next write starts again.
  int32_t stop(uint64_t now_us);
  // The process that initialised the device has ended: what it queued
  // plays out, a frame it began is dropped, and the device is closed until
  // initialised again.
  void close(uint64_t now_us);

  // Brings the play-out up to now_us (every call does this first).
  void update(uint64_t now_us);

  const AudioConfig& config() const { return config_; }
  State state() const { return open_ ? playout_->state() : State::Closed; }
  // Nothing to play and nothing playing: not initialised, or stopped and
  // played out.
  bool idle() const { return state() == State::Closed || state() == State::Idle; }
  uint32_t queued_frames() const { return playout_->queued_frames(); }
  uint32_t free_frames() const { return config_.buffer_frames - queued_frames(); }
  uint64_t frames_accepted() const { return accepted_total_; }
  uint64_t frames_played() const { return playout_->frames_played(); }
  uint32_t underruns() const { return playout_->underruns(); }
  uint64_t silent_frames() const { return playout_->silent_frames(); }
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
  // max_bytes, when not 0: the most the file may hold (see WavStream).
  void record_wav(const std::string& path, uint64_t max_bytes = 0);
  // Whether the WAV file would have passed its limit.
  bool wav_limit_reached() const { return wav_ && wav_->limit_reached(); }
  bool finish_wav(std::string* error);

 private:
  void accept(uint64_t now_us, const uint8_t* data, uint32_t frames);
  void accept_stream_bytes(uint64_t now_us, const uint8_t* data, uint32_t bytes);

  AudioConfig config_;
  std::unique_ptr<AudioPlayout> playout_;
  bool open_ = false;  // initialised
  uint64_t accepted_total_ = 0;
  uint32_t stops_ = 0;
  uint8_t partial_[kFrameBytes] = {};  // a frame begun by a stream write
  uint32_t partial_bytes_ = 0;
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
