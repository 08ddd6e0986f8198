#include "code_screen.h"

#include <algorithm>

namespace vyros {
namespace {

constexpr uint32_t kMaxPrefixes = 14;  // an instruction is at most 15 bytes long
constexpr uint8_t kLock = 0xF0;
constexpr uint8_t kSystemCallVector = 0x80;
constexpr uint8_t kIret = 0xCF, kOperandSize = 0x66;

bool is_prefix(uint8_t b) {
  // Segment overrides, operand and address size, lock, repeats.
  static constexpr uint8_t kPrefixes[] = {0x26, 0x2E, 0x36,  0x3E, 0x64, 0x65,
                                          0x66, 0x67, kLock, 0xF2, 0xF3};
  return std::find(std::begin(kPrefixes), std::end(kPrefixes), b) != std::end(kPrefixes);
}

// The opcodes of four in a row from `first` on.
bool in_four(uint8_t op, uint8_t first) { return (op & 0xFC) == first; }

// The instruction whose opcode is at op, after prefixes with a lock prefix
// among them or not; at most n bytes from op are read.
std::optional<ScreenedInstruction> screen_opcode(const uint8_t* op, uint32_t n, bool locked,
                                                 bool operand16) {
  using S = ScreenedInstruction;
  if (n == 0) return std::nullopt;
  if (op[0] == kIret) return S{S::Iret, 0, {}, {}, operand16};
  bool has_second = n > 1;
  uint8_t modrm = has_second ? op[1] : 0;
  bool memory_operand = has_second && modrm >> 6 != 3;
  unsigned reg = (modrm >> 3) & 7;
  if (op[0] == 0xFF && has_second && !memory_operand && (reg == 3 || reg == 5)) {
    const char* what = reg == 3 ? "far call through a register" : "far jump through a register";
    return S{S::Untranslatable, 0, {}, what};
  }
  if (op[0] == 0xCD && has_second && op[1] != kSystemCallVector)
    return S{S::SoftwareInterrupt, op[1], {}, {}};
  // in and out with the port in the instruction (E4 to E7), in dx (EC to
  // EF), and ins and outs (6C to 6F).
  if (in_four(op[0], 0xE4) && has_second) return S{S::PortIO, 0, op[1], {}};
  if (in_four(op[0], 0xEC) || in_four(op[0], 0x6C)) return S{S::PortIO, 0, {}, {}};
  if (!locked) return std::nullopt;
  if (op[0] == 0xA6 || op[0] == 0xA7)
    return S{S::Untranslatable, 0, {}, "string compare with a lock prefix"};
  // cmp to memory (38, 39), and cmp of memory with an immediate (80 to 83 /7).
  bool compare = op[0] == 0x38 || op[0] == 0x39 || (in_four(op[0], 0x80) && reg == 7);
  if (compare && memory_operand) return S{S::Untranslatable, 0, {}, "compare with a lock prefix"};
  // bt, bts, btr, btc of a register (0F A3, AB, B3, BB; 0F BA /4 to /7).
  if (op[0] == 0x0F && n > 2 && op[2] >> 6 == 3) {
    bool bit_test = op[1] == 0xA3 || op[1] == 0xAB || op[1] == 0xB3 || op[1] == 0xBB;
    if (bit_test || (op[1] == 0xBA && ((op[2] >> 3) & 7) >= 4))
      return S{S::Untranslatable, 0, {}, "bit test of a register with a lock prefix"};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ScreenedInstruction> screen_instruction(const uint8_t* code, uint32_t available) {
  bool locked = false, operand16 = false;
  uint32_t i = 0;
  for (; i < available && i < kMaxPrefixes && is_prefix(code[i]); ++i) {
    locked |= code[i] == kLock;
    operand16 |= code[i] == kOperandSize;
  }
  return screen_opcode(code + i, available - i, locked, operand16);
}

// Each opcode position, then the starts that reach it through prefixes
// only: an instruction start decodes to exactly one opcode position.
std::vector<uint32_t> screened_starts(const uint8_t* code, uint32_t size, uint32_t base) {
  std::vector<uint32_t> starts;
  for (uint32_t op = 0; op < size; ++op) {
    if (is_prefix(code[op])) continue;
    if (screen_opcode(code + op, size - op, false, false)) starts.push_back(base + op);
    bool locked = false, operand16 = false;
    for (uint32_t start = op;
         start > 0 && op - (start - 1) <= kMaxPrefixes && is_prefix(code[start - 1]); --start) {
      locked |= code[start - 1] == kLock;
      operand16 |= code[start - 1] == kOperandSize;
      if (screen_opcode(code + op, size - op, locked, operand16))
        starts.push_back(base + start - 1);
    }
  }
  std::sort(starts.begin(), starts.end());
  return starts;
}

}  // namespace vyros
