/*
 * Replaces file and audio calls of a kernel with handlers that work directly on the script object.
 * They capture its address, so it must stay in place for as long as the kernel may make these
 * calls. Handlers update the counters and buffers that tests read afterwards.
 */
#include "scripted_kernel.h"

#include <vyros/abi.h>

#include <algorithm>

namespace vyros::test {

namespace call = abi::call;

void ScriptedFile::install(Kernel& k) {
  k.override_call(call::open, [this](Kernel&, const SyscallArgs&) {
    ++opens;
    return kFd;
  });
  k.override_call(call::close, [this](Kernel&, const SyscallArgs& a) {
    if (a.sarg(0) != kFd || open_count() == 0) return -VYROS_EBADF;
    ++closes;
    return 0;
  });
  k.override_call(call::read, [this](Kernel& kk, const SyscallArgs& a) {
    if (a.sarg(0) != kFd || open_count() == 0) return -VYROS_EBADF;
    // A failing read uses up its number but leaves pos alone, so the next one serves the same
    // bytes. With pieces {3, 5}, reads 0, 1 and 2 give at most 3, 5 and 3.
    int nth = reads++;
    if (nth == fail_at) return -VYROS_EIO;
    size_t most = pieces.empty() ? a.slot[2] : pieces[size_t(nth) % pieces.size()];
    size_t n = std::min<size_t>({a.slot[2], most, data.size() - pos});
    kk.memory().write(a.slot[1], data.data() + pos, uint32_t(n));
    pos += n;
    return int32_t(n);
  });
}

void ScriptedAudio::install(Kernel& k) {
  k.override_call(call::audio_write, [this](Kernel& kk, const SyscallArgs& a) {
    uint32_t size = a.slot[1];
    audio_offers.push_back(size);
    if ((size % abi::kAudioFrameBytes != 0 || size > abi::kAudioWriteMaxBytes) && on_unlawful_write)
      on_unlawful_write(size);
    std::vector<uint8_t> block = kk.memory().read(a.slot[0], size);
    if (accepted_this_turn >= room_blocks) {
      last_refused = std::move(block);
      return -VYROS_EAGAIN;
    }
    ++accepted_this_turn;
    played.insert(played.end(), block.begin(), block.end());
    return 0;
  });
  k.override_call(call::audio_stream_write, [this](Kernel& kk, const SyscallArgs& a) {
    uint32_t size = a.slot[1];
    stream_offers.push_back(size);
    if (accepted_this_turn >= room_blocks) return 0;
    ++accepted_this_turn;
    const uint32_t unit = abi::kAudioStreamUnitBytes;
    // Rounds up without adding to size, which could overflow. Were a unit 64 bytes and a frame 4,
    // 130 bytes would make 3 units, taken is cut from 192 to 130, and Dropped keeps 128.
    uint32_t units =
        std::min<uint32_t>(size / unit + (size % unit != 0), uint32_t(units_per_write));
    uint32_t taken = uint32_t(std::min<uint64_t>(uint64_t(units) * unit, size));
    uint32_t kept = stray == StrayBytes::Kept ? taken : taken - taken % abi::kAudioFrameBytes;
    std::vector<uint8_t> bytes = kk.memory().read(a.slot[0], kept);
    played.insert(played.end(), bytes.begin(), bytes.end());
    return int32_t(units);
  });
}

}  // namespace vyros::test
