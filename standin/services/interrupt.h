// Ctrl-C (SIGINT) and SIGTERM where a run ends in order on them (live, and
// under vyros-play): the first asks the guest to end in order (its window
// gets the close event); a second ends the process at once, for a guest
// that never looks at its events.
#pragma once

namespace vyros {

// From now on interrupts are caught; after each, wake (if any; a later
// call replaces it) runs on a thread of its own, since a signal handler may
// not call into SDL: it ends a wait for the desktop's events, so that the
// interrupt is seen at once. Once this returns, the wake before is not
// running and runs no more.
void catch_interrupts(void (*wake)() = nullptr);
// True once after each interrupt.
bool take_interrupt();

}  // namespace vyros
