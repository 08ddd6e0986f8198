// A terminal in raw mode while a command reads keys from it one by one:
// no line editing, no echo, bytes as they are typed (Ctrl-C still
// interrupts, and output still starts new lines as before). Its settings
// are put back on every way out the command has: a return from main or
// exit(), and the ending signals process_guard.h handles.
#pragma once

namespace vyros {

// Puts the terminal at fd in raw mode, keeping its settings to restore;
// nothing when fd is not a terminal or is held already. False when it
// could not be changed.
bool hold_raw_terminal(int fd);
// Puts back what hold_raw_terminal changed; nothing when it changed
// nothing. Safe in a signal handler.
void restore_terminal();

}  // namespace vyros
