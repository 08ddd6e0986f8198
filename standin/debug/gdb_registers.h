// The registers of an i386 process as gdb numbers them in the target
// description the stand-in sends (target_description()): the integer and
// segment registers, then the x87 stack and its control registers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/debug_access.h"

namespace vyros::gdb {

constexpr unsigned kRegisterCount = 32;

// The description gdb reads with qXfer:features:read:target.xml.
const std::string& target_description();

// Register n's bytes (little-endian), empty for a number past the last.
std::string read_register(const DebugAccess& cpu, unsigned n);
// False when n is not a register, the size is wrong, or the register
// cannot be set to that value (a segment register, an x87 pointer).
bool write_register(DebugAccess& cpu, unsigned n, const std::string& bytes);
// Every register in order (the g packet), and all of them back (G).
std::string read_registers(const DebugAccess& cpu);
bool write_registers(DebugAccess& cpu, const std::string& bytes);

}  // namespace vyros::gdb
