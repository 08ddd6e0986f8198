// How the window system reads the bytes of a text: as UTF-8 when they are
// valid UTF-8, and otherwise each byte as a Latin-1 character, so that a
// text that is not UTF-8 shows as it always has.
#pragma once
#include <string>

namespace vyros {

// The text's characters as Unicode code points.
std::u32string decode_text(const std::string& bytes);

}  // namespace vyros
