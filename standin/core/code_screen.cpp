#include "code_screen.h"

#include <algorithm>
#include <functional>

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

// Each opcode position, and the starts that reach it through prefixes
// only: an instruction start decodes to exactly one opcode position. The
// prefixes of one opcode lie after the opcode before it, so the starts
// come out in address order.
std::vector<uint32_t> screened_starts(const uint8_t* code, uint32_t size, uint32_t base) {
  std::vector<uint32_t> starts;
  for (uint32_t op = 0; op < size; ++op) {
    if (is_prefix(code[op])) continue;
    uint32_t through_prefixes[kMaxPrefixes];
    size_t n = 0;
    bool locked = false, operand16 = false;
    for (uint32_t start = op;
         start > 0 && op - (start - 1) <= kMaxPrefixes && is_prefix(code[start - 1]); --start) {
      locked |= code[start - 1] == kLock;
      operand16 |= code[start - 1] == kOperandSize;
      if (screen_opcode(code + op, size - op, locked, operand16))
        through_prefixes[n++] = base + start - 1;
    }
    while (n > 0) starts.push_back(through_prefixes[--n]);
    if (screen_opcode(code + op, size - op, false, false)) starts.push_back(base + op);
  }
  return starts;
}

void ScreenedCode::add(const uint8_t* code, uint32_t size, uint32_t base) {
  using S = ScreenedInstruction;
  runs_.push_back({code, base, size});
  std::vector<uint32_t> found = screened_starts(code, size, base);
  size_t stops_before = untranslatable_.size();
  for (uint32_t a : found)
    if (screen_instruction(code + (a - base), size - (a - base))->kind == S::Untranslatable)
      untranslatable_.push_back(a);
  std::inplace_merge(untranslatable_.begin(), untranslatable_.begin() + long(stops_before),
                     untranslatable_.end());
  if (starts_.empty()) {
    starts_ = std::move(found);
    return;
  }
  size_t before = starts_.size();
  starts_.insert(starts_.end(), found.begin(), found.end());
  std::inplace_merge(starts_.begin(), starts_.begin() + long(before), starts_.end());
}

void ScreenedCode::remove(uint32_t base, uint32_t size) {
  auto outside = [&](uint32_t a) { return a - base >= size; };
  runs_.erase(
      std::remove_if(runs_.begin(), runs_.end(), [&](const Run& r) { return r.base == base; }),
      runs_.end());
  auto keep = [&](std::vector<uint32_t>& v) {
    v.erase(std::remove_if(v.begin(), v.end(), [&](uint32_t a) { return !outside(a); }), v.end());
  };
  keep(starts_);
  keep(untranslatable_);
}

std::optional<ScreenedInstruction> ScreenedCode::at(uint32_t address) const {
  if (!std::binary_search(starts_.begin(), starts_.end(), address)) return std::nullopt;
  for (const Run& r : runs_)
    if (address - r.base < r.size)
      return screen_instruction(r.code + (address - r.base), r.size - (address - r.base));
  return std::nullopt;
}

std::vector<std::pair<uint32_t, uint32_t>> covering_ranges(const std::vector<uint32_t>& sorted,
                                                           size_t max_ranges) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  if (sorted.empty() || max_ranges == 0) return ranges;
  // The gaps left open are the widest max_ranges - 1: those wider than the
  // widest joined one, and as many as fit of the gaps just as wide.
  uint32_t joined_width = 0;
  size_t open_at_width = max_ranges - 1;
  if (sorted.size() > max_ranges) {
    std::vector<uint32_t> widths(sorted.size() - 1);
    for (size_t i = 0; i + 1 < sorted.size(); ++i) widths[i] = sorted[i + 1] - sorted[i];
    auto nth = widths.begin() + long(max_ranges - 1);
    std::nth_element(widths.begin(), nth, widths.end(), std::greater<>());
    joined_width = *nth;
    open_at_width = size_t(std::count(widths.begin(), nth, joined_width));
  }
  uint32_t first = sorted.front();
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    uint32_t width = sorted[i + 1] - sorted[i];
    bool open = sorted.size() <= max_ranges || width > joined_width ||
                (width == joined_width && open_at_width > 0 && open_at_width--);
    if (!open) continue;
    ranges.push_back({first, sorted[i]});
    first = sorted[i + 1];
  }
  ranges.push_back({first, sorted.back()});
  return ranges;
}

}  // namespace vyros
