// The services every run has.
#pragma once

namespace vyros {

class Kernel;

// Adds them to k: process, files (with the console), clock, memory maps,
// file streams.
void add_core_services(Kernel& k);

}  // namespace vyros
