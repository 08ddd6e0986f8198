// The runtime library's text-to-number rules, written out on the host from
// their definition, as the oracle the fuzz targets compare the guest with.
// Texts end at their first zero byte; end positions are byte offsets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vyros::fuzz {

int32_t rule_atoi(const std::string& text);
// base is the C int of the signature: a digit counts while below it.
uint32_t rule_strtoul(const std::string& text, int32_t base, size_t* end);
long double rule_strtold(const std::string& text, size_t* end);

}  // namespace vyros::fuzz
