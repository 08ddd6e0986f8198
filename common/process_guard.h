// What a host command sets up first thing in main(), so that its outputs
// are true or absent whatever its caller does to it:
//
//   int main(int argc, char** argv) {
//     vyros::guard_process("vyros-run", 74);
//
// - Descriptors 0 to 2 that are closed are opened on /dev/null. Otherwise
//   the next file the command opens would take their number, and what it
//   prints would land inside that file.
// - TERM, INT and HUP remove the named partial files of unfinished outputs
//   (see OutputFile), then end the process as the signal does by default.
//   A signal that was ignored when the process started stays ignored (a
//   background job, nohup).
// - A broken pipe (SIGPIPE: the reader of standard output has gone) removes
//   them too, prints one line and exits with broken_pipe_status.
// - Host memory running out (an allocation that fails) removes them too,
//   prints one line and exits with kExitOutOfMemory, never an abort.
// A command that catches one of these signals itself later (Ctrl-C while
// live) calls remove_partial_files() where it ends the process.
#pragma once
#include <string>

namespace vyros {

constexpr int kExitOutOfMemory = 70;

void guard_process(const char* program, int broken_pipe_status);

// What the guard does when host memory runs out; for a command that finds
// it out otherwise (a reservation refused).
[[noreturn]] void out_of_host_memory();

// Removes every named partial file now. Safe in a signal handler.
void remove_partial_files();

// A named partial file that the signals above remove while it is
// remembered (OutputFile remembers its own). A remembered folder is
// removed too, once the files remembered in it are gone, so a temporary
// folder of a command's own goes with its remembered files.
// remember_partial_file gives a ticket for forget_partial_file (-1 when it
// cannot be remembered: then it is simply not removed).
int remember_partial_file(const std::string& path);
void forget_partial_file(int ticket);

}  // namespace vyros
