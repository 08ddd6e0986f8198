// One guest instruction as text, for fault reports: "cli",
// "outb %al, $0x80" (AT&T syntax, as the GNU assembler writes it), or the
// bytes in hex when they are no instruction the disassembler knows.
#pragma once
#include <cstdint>
#include <string>

namespace vyros {

// bytes: what is readable from address on (at most 15 are looked at).
std::string instruction_text(const uint8_t* bytes, uint32_t n, uint32_t address);

}  // namespace vyros
