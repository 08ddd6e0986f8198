// Ctrl-C (SIGINT) and SIGTERM while live: the first asks the guest to end
// in order (its window gets the close event); a second ends the process at
// once, for a guest that never looks at its events.
#pragma once

namespace vyros {

void catch_interrupts();
// True once after each interrupt.
bool take_interrupt();

}  // namespace vyros
