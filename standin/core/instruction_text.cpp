/*
 * Decodes one x86 instruction in 32-bit mode with Capstone; when the library will not open or
 * decodes nothing, a hex dump stands in.
 */
#include "instruction_text.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cstdio>

namespace vyros {
namespace {

constexpr uint32_t kMaxInstruction = 15;

std::string hex_bytes(const uint8_t* bytes, uint32_t n) {
  std::string out = "bytes";
  for (uint32_t i = 0; i < n; ++i) {
    // Exactly a space, two digits and the terminator.
    char b[4];
    std::snprintf(b, sizeof b, " %02x", bytes[i]);
    out += b;
  }
  return n ? out : "no readable bytes";
}

}  // namespace

std::string instruction_text(const uint8_t* bytes, uint32_t n, uint32_t address) {
  n = std::min(n, kMaxInstruction);
  csh handle;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) return hex_bytes(bytes, n);
  cs_option(handle, CS_OPT_SYNTAX, CS_OPT_SYNTAX_ATT);
  cs_insn* insn = nullptr;
  std::string text;
  if (cs_disasm(handle, bytes, n, address, 1, &insn) == 1) {
    text = insn->mnemonic;
    if (insn->op_str[0]) text += std::string(" ") + insn->op_str;
    // Capstone allocates insn only when it decodes something, so only this branch frees it.
    cs_free(insn, 1);
  } else {
    // Five undecodable bytes show as four.
    text = hex_bytes(bytes, std::min(n, 4u));
  }
  cs_close(&handle);
  return text;
}

}  // namespace vyros
