#include "debug/gdb_registers.h"

#include <array>
#include <cstring>

namespace vyros::gdb {
namespace {

constexpr unsigned kIntegerRegs = 16, kFirstSt = 16, kFirstFpu = 24;

struct RegisterInfo {
  const char* name;
  unsigned bits;
  const char* type;
  const char* group;
};

constexpr RegisterInfo kRegisters[kRegisterCount] = {
    {"eax", 32, "int32", "general"},    {"ecx", 32, "int32", "general"},
    {"edx", 32, "int32", "general"},    {"ebx", 32, "int32", "general"},
    {"esp", 32, "data_ptr", "general"}, {"ebp", 32, "data_ptr", "general"},
    {"esi", 32, "int32", "general"},    {"edi", 32, "int32", "general"},
    {"eip", 32, "code_ptr", "general"}, {"eflags", 32, "i386_eflags", "general"},
    {"cs", 32, "int32", "general"},     {"ss", 32, "int32", "general"},
    {"ds", 32, "int32", "general"},     {"es", 32, "int32", "general"},
    {"fs", 32, "int32", "general"},     {"gs", 32, "int32", "general"},
    {"st0", 80, "i387_ext", "float"},   {"st1", 80, "i387_ext", "float"},
    {"st2", 80, "i387_ext", "float"},   {"st3", 80, "i387_ext", "float"},
    {"st4", 80, "i387_ext", "float"},   {"st5", 80, "i387_ext", "float"},
    {"st6", 80, "i387_ext", "float"},   {"st7", 80, "i387_ext", "float"},
    {"fctrl", 32, "int", "float"},      {"fstat", 32, "int", "float"},
    {"ftag", 32, "int", "float"},       {"fiseg", 32, "int", "float"},
    {"fioff", 32, "int", "float"},      {"foseg", 32, "int", "float"},
    {"fooff", 32, "int", "float"},      {"fop", 32, "int", "float"},
};

// The flags of eflags gdb shows by name.
constexpr std::pair<unsigned, const char*> kFlags[] = {
    {0, "CF"},  {1, ""},    {2, "PF"},   {4, "AF"},   {6, "ZF"},  {7, "SF"},
    {8, "TF"},  {9, "IF"},  {10, "DF"},  {11, "OF"},  {14, "NT"}, {16, "RF"},
    {17, "VM"}, {18, "AC"}, {19, "VIF"}, {20, "VIP"}, {21, "ID"}};

std::string make_description() {
  std::string x =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n<architecture>i386</architecture>\n"
      "<feature name=\"org.gnu.gdb.i386.core\">\n<flags id=\"i386_eflags\" size=\"4\">\n";
  for (const auto& [bit, name] : kFlags)
    x += "<field name=\"" + std::string(name) + "\" start=\"" + std::to_string(bit) + "\" end=\"" +
         std::to_string(bit) + "\"/>\n";
  x += "</flags>\n";
  for (unsigned n = 0; n < kRegisterCount; ++n) {
    const RegisterInfo& r = kRegisters[n];
    x += "<reg name=\"" + std::string(r.name) + "\" bitsize=\"" + std::to_string(r.bits) +
         "\" type=\"" + r.type + "\" group=\"" + r.group + "\" regnum=\"" + std::to_string(n) +
         "\"/>\n";
  }
  return x + "</feature>\n</target>\n";
}

std::string word(uint32_t v) {
  char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  return std::string(b, 4);
}

uint32_t word_of(const std::string& b) {
  uint32_t v = 0;
  std::memcpy(&v, b.data(), 4);
  return v;
}

bool is_segment(unsigned n) { return n >= unsigned(CpuReg::Cs) && n < kIntegerRegs; }

}  // namespace

const std::string& target_description() {
  static const std::string description = make_description();
  return description;
}

std::string read_register(const DebugAccess& cpu, unsigned n) {
  if (n < kIntegerRegs) return word(cpu.reg(CpuReg(n)));
  if (n < kFirstFpu) {
    std::array<uint8_t, 10> v = cpu.st(n - kFirstSt);
    return std::string(reinterpret_cast<const char*>(v.data()), v.size());
  }
  if (n < kFirstFpu + 3) return word(cpu.fpu_word(FpuWord(n - kFirstFpu)));
  if (n < kRegisterCount) return word(0);  // the x87 instruction and operand pointers: not kept
  return {};
}

bool write_register(DebugAccess& cpu, unsigned n, const std::string& bytes) {
  if (n >= kRegisterCount || bytes.size() != kRegisters[n].bits / 8) return false;
  if (n < kIntegerRegs) {
    // The privilege level lives in the segment registers: they keep theirs.
    if (is_segment(n)) return word_of(bytes) == cpu.reg(CpuReg(n));
    cpu.set_reg(CpuReg(n), word_of(bytes));
  } else if (n < kFirstFpu) {
    std::array<uint8_t, 10> v;
    std::memcpy(v.data(), bytes.data(), v.size());
    cpu.set_st(n - kFirstSt, v);
  } else if (n < kFirstFpu + 3) {
    cpu.set_fpu_word(FpuWord(n - kFirstFpu), uint16_t(word_of(bytes)));
  } else {
    return word_of(bytes) == 0;
  }
  return true;
}

std::string read_registers(const DebugAccess& cpu) {
  std::string out;
  for (unsigned n = 0; n < kRegisterCount; ++n) out += read_register(cpu, n);
  return out;
}

bool write_registers(DebugAccess& cpu, const std::string& bytes) {
  std::vector<std::string> values;
  size_t at = 0;
  for (unsigned n = 0; n < kRegisterCount; ++n) {
    size_t size = kRegisters[n].bits / 8;
    if (at + size > bytes.size()) return false;
    values.push_back(bytes.substr(at, size));
    at += size;
  }
  if (at != bytes.size()) return false;
  for (unsigned n = 0; n < kRegisterCount; ++n)  // all or nothing
    if ((is_segment(n) || n >= kFirstFpu + 3) && values[n] != read_register(cpu, n)) return false;
  for (unsigned n = 0; n < kRegisterCount; ++n) write_register(cpu, n, values[n]);
  return true;
}

}  // namespace vyros::gdb
