// Sleeps of a live run while nothing plays. A sleep lasts at least the
// time it asks for; while the audio device is idle (never started, or
// stopped and played out) there is nothing the guest must feed in time, so
// the sleep may go on, up to kIdleSlackUs more, until the next thing the
// guest could see: a desktop event (which ends it at once), a scripted
// event's time, the run's deadline or a status line that shows something
// new. A paused player then wakes ten times a second rather than a
// hundred, and a key still reaches it at once. While the device plays,
// and in every headless run, sleeps are exact.
#pragma once
#include <cstdint>
#include <memory>

#include "core/trap.h"

namespace vyros {

class AudioDevice;
class EventSource;

constexpr uint64_t kIdleSlackUs = 100000;

// The sleep call (us microseconds in slot 0) over exact, the sleep that
// lasts the time asked: exact alone on the virtual clock and while the
// device is not idle; otherwise one wait of the events source from now
// until at least the end of the time asked and at most slack_us past it,
// then exact for what is left of the time asked if an event ended the wait
// before that. The device is brought up to the present first (a stopped
// queue may have played out meanwhile).
int32_t sleep_or_linger(Kernel& kernel, const SyscallArgs& args, const SyscallFn& exact,
                        AudioDevice& audio, EventSource& events, uint64_t slack_us = kIdleSlackUs);

// Lays sleep_or_linger over the kernel's sleep call (after the core
// services are in).
void add_idle_sleep(Kernel& kernel, std::shared_ptr<AudioDevice> audio,
                    std::shared_ptr<EventSource> events);

}  // namespace vyros
