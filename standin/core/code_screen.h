// The instructions the kernel stops the emulator in front of, found in the
// guest's code when it is loaded.
//
// - Instructions the emulator cannot translate: Unicorn 2.0.1 ends the
//   whole process ("tcg fatal error") on a far call or jump through a
//   register (FF /3 or FF /5 with a register operand), on a compare with a
//   lock prefix and on a bit test of a register with a lock prefix, all of
//   which a processor refuses as invalid. (Found by running every opcode
//   with every ModR/M byte and the byte after it, alone and behind the
//   0F, 0F 38, 0F 3A, 66, 66 0F, F2 0F, F3 0F and lock prefixes and the
//   VEX, XOP and EVEX escapes: nothing else there ends the process.)
// - Software interrupts other than the system call trap (int $n, n not
//   0x80): reported as what they are, before they run, so that `int $0x0e`
//   or `int $0x0d` is never taken for the processor's own page or
//   protection fault.
// - Port I/O (in, out, ins, outs), which the emulator lets through even at
//   the user privilege level and reports only for a whole translated
//   block, not for the instruction.
// - iret, which the emulator lets enter virtual-8086 mode from the user
//   privilege level (and with it I/O privilege level 3): looked at as it
//   is about to run, and refused when the flags it would load ask for
//   either (Kernel: a protection fault).
//
// Code may jump into the middle of another instruction, so every byte of
// executable memory is a possible start, with any prefixes before the
// opcode. Code never changes while it is executable (no page is both
// writable and executable), so one look when it is loaded or mapped finds
// them all.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyros {

struct ScreenedInstruction {
  enum Kind { Untranslatable, SoftwareInterrupt, PortIO, Iret } kind;
  uint32_t vector = 0;          // of a software interrupt
  std::optional<uint8_t> port;  // of port I/O with the port in the instruction (else in dx)
  std::string what;             // of an untranslatable one: what it is
  bool operand16 = false;       // of an iret: the 16-bit form (66 CF)
};

// What the instruction starting at code[0] is, when it is one to stop in
// front of; at most `available` bytes are read.
std::optional<ScreenedInstruction> screen_instruction(const uint8_t* code, uint32_t available);

// The addresses in [base, base + size) where such an instruction starts;
// code holds the bytes of that range.
std::vector<uint32_t> screened_starts(const uint8_t* code, uint32_t size, uint32_t base);

// The screened instructions of one program's code, loaded and mapped:
// their starts in address order, each worked out again from the code when
// it is asked for (the code never changes), so that they cost four bytes
// each.
class ScreenedCode {
 public:
  // Screens [base, base + size), held at code for as long as this lasts.
  void add(const uint8_t* code, uint32_t size, uint32_t base);
  // Forgets a range added whole before (code that is no longer mapped).
  void remove(uint32_t base, uint32_t size);
  std::optional<ScreenedInstruction> at(uint32_t address) const;
  const std::vector<uint32_t>& starts() const { return starts_; }
  // Those of them the emulator cannot translate, in address order.
  const std::vector<uint32_t>& untranslatable() const { return untranslatable_; }

 private:
  struct Run {
    const uint8_t* code;
    uint32_t base, size;
  };
  std::vector<Run> runs_;
  std::vector<uint32_t> starts_;
  std::vector<uint32_t> untranslatable_;
};

// At most max_ranges address ranges [first, last] that cover every one of
// the sorted addresses: each address alone while there are few, the
// closest ones joined (with what lies between) when there are more.
std::vector<std::pair<uint32_t, uint32_t>> covering_ranges(const std::vector<uint32_t>& sorted,
                                                           size_t max_ranges);

}  // namespace vyros
