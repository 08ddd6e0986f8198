/*
 * Lays a sleep over the kernel's own that, on a real-time clock with idle audio, waits on the
 * event source and may run past the time asked. The handler found at installation is kept as the
 * exact sleep, used when lingering does not apply or the wait ends early.
 */
#include "services/idle_sleep.h"

#include <algorithm>

#include <vyros/abi.h>

#include "core/kernel.h"
#include "services/audio.h"
#include "services/events.h"

namespace vyros {

int32_t sleep_or_linger(Kernel& kernel, const SyscallArgs& args, const SyscallFn& exact,
                        AudioDevice& audio, EventSource& events, uint64_t slack_us) {
  Clock& clock = kernel.clock();
  if (!clock.real_time()) return exact(kernel, args);
  uint64_t now = clock.now_us();
  audio.update(now);
  if (!audio.idle()) return exact(kernel, args);
  uint64_t asked_until = now + args.slot[0];
  uint64_t until = asked_until + slack_us;
  if (std::optional<uint64_t> wake = events.next_wake(now)) until = std::min(until, *wake);
  // An event due early must not shorten the sleep: asked for 10000 us with a wake after 4000, it
  // still waits until 10000.
  until = std::max(until, asked_until);
  events.wait(clock, now, until);
  uint64_t after = clock.now_us();
  if (after >= asked_until || passed(clock.deadline())) return 0;
  SyscallArgs rest = args;
  rest.slot[0] = uint32_t(asked_until - after);
  return exact(kernel, rest);
}

void add_idle_sleep(Kernel& kernel, std::shared_ptr<AudioDevice> audio,
                    std::shared_ptr<EventSource> events) {
  const SyscallEntry* sleep = kernel.handler(abi::call::usleep);
  if (!sleep) return;
  kernel.override_call(
      abi::call::usleep,
      [exact = sleep->fn, audio, events](Kernel& k, const SyscallArgs& a) {
        return sleep_or_linger(k, a, exact, *audio, *events);
      },
      sleep->name);
}

}  // namespace vyros
