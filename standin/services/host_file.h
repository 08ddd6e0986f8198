// Open file descriptions on host files inside the root: a regular file or
// folder, and a named pipe (FIFO), which the host never waits on: a read
// or write that would wait lets the other processes run, and what the
// host's other programs do to the FIFO can end the wait.
#pragma once
#include <memory>
#include <string>

#include "services/open_file.h"

namespace vyros {

// The description of a host descriptor of a regular file or folder (as
// RootResolver::open gives them); it closes it.
std::shared_ptr<OpenFile> host_file(int host_fd);

// The FIFO name in the held folder, opened for reading or writing without
// waiting and without following a link; -6 when there is no reader yet
// for a writer (the open then waits), or a negative errno. Whether name in
// folder is a FIFO itself (not a link to one).
bool is_named_pipe(int folder, const std::string& name);
int32_t open_fifo(int folder, const std::string& name, bool write, std::shared_ptr<OpenFile>* out);

}  // namespace vyros
