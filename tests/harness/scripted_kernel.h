// A kernel scripted by a test or a fuzz target: a file behind every open,
// with reads cut into pieces or failing, and an audio device that keeps
// what it is given while it has room. Host code with no test framework in
// it, so that the fuzz targets build it too.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/kernel.h"

namespace vyros::test {

// Every open (call 4) gives descriptor kFd onto `data`. Reads (call 3)
// serve it in pieces of at most the sizes in `pieces` in turn (none: all
// that is asked for); read number `fail_at` (0-based) fails with EIO. A
// read or close of any other descriptor, or of kFd while it is not open,
// fails with EBADF. install() refers to this object: assigning it a new
// script needs no second install.
struct ScriptedFile {
  static constexpr int32_t kFd = 7;

  std::vector<uint8_t> data;
  int fail_at = -1;
  std::vector<uint32_t> pieces = {};

  size_t pos = 0;  // bytes of data read so far
  int reads = 0;   // reads of kFd, failed ones too
  int opens = 0;
  int closes = 0;  // closes of kFd that succeeded

  int open_count() const { return opens - closes; }
  void install(Kernel& k);
};

// What the device does with the bytes of a stream write past its last whole
// frame: both are lawful, as the write reports them taken either way.
enum class StrayBytes {
  Dropped,  // taken but never played
  Kept,     // played as the start of the next frame
};

// The audio device. Audio writes (call 115) and stream writes (call 118)
// are kept while it has room: `room_blocks` writes are accepted until the
// next new_turn(), then audio writes are refused with EAGAIN and stream
// writes take nothing. A stream write takes at most `units_per_write`
// units. install() refers to this object: assigning it a new device needs
// no second install.
struct ScriptedAudio {
  std::vector<uint8_t> played;                        // everything accepted, in order
  std::vector<uint32_t> audio_offers, stream_offers;  // the size of every write, in order
  std::vector<uint8_t> last_refused;                  // the last audio write refused
  int room_blocks = 1 << 30;
  int units_per_write = 1 << 30;
  StrayBytes stray = StrayBytes::Dropped;
  // Called with the size of an audio write that is not whole frames or is
  // over the device's limit, before the device reads it.
  std::function<void(uint32_t bytes)> on_unlawful_write;

  int accepted_this_turn = 0;

  void new_turn() { accepted_this_turn = 0; }
  void install(Kernel& k);
};

// Both: the file behind every open and the audio device.
struct ScriptedKernel {
  ScriptedFile file;
  ScriptedAudio audio;

  void install(Kernel& k) {
    file.install(k);
    audio.install(k);
  }
};

}  // namespace vyros::test
