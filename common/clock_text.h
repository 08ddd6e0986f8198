// A length of time as a player shows it: "03:45", "1:02:03".
#pragma once
#include <cstdint>
#include <string>

namespace vyros {

std::string clock_text(uint64_t ms);

}  // namespace vyros
