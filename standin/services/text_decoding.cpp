#include "services/text_decoding.h"

#include <optional>

namespace vyros {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
std::optional<std::u32string> decode_utf8(const std::string& bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int extra = lead < 0x80             ? 0
                : (lead & 0xE0) == 0xC0 ? 1
                : (lead & 0xF0) == 0xE0 ? 2
                : (lead & 0xF8) == 0xF0 ? 3
                                        : -1;
    if (extra < 0 || bytes.size() - i <= size_t(extra)) return std::nullopt;
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + size_t(k)]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = code << 6 | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return std::nullopt;
    out.push_back(code);
    i += size_t(extra) + 1;
  }
  return out;
}

}  // namespace

std::u32string decode_text(const std::string& bytes) {
  if (auto utf8 = decode_utf8(bytes)) return *utf8;
  std::u32string latin1;
  latin1.reserve(bytes.size());
  for (unsigned char c : bytes) latin1.push_back(c);
  return latin1;
}

}  // namespace vyros
