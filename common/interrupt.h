// Ctrl-C (SIGINT), SIGTERM and SIGHUP where a run ends in order on them
// (live, and under vyros-play): the first asks the guest to end in order
// (its window gets the close event); a second ends the process at once,
// for a guest that never looks at its events. A SIGTERM or SIGHUP ends the
// process at the latest kTermGraceS seconds after it came, whatever the
// host is waiting for.
// Once the run has ended in order, end_if_interrupted() ends the process
// as the signal does, so that its caller sees which one ended it.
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

constexpr int kTermGraceS = 3;
// The first interrupt's signal: ends the process by it (status 128 + the
// signal's number to a shell). Returns when there was none.
void end_if_interrupted();

}  // namespace vyros
