#include <cstdio>
#include <iostream>

#include "as_played.h"
#include "commands.h"

namespace daxo_command {

void warn(const std::string& line) { std::cerr << "daxo: warning: " << line << "\n"; }

std::string format_text(const daxo::Format& f) {
  return std::to_string(f.sample_rate) + " Hz, " + std::to_string(f.bits) + "-bit, " +
         (f.channels == 1 ? "mono" : "stereo");
}

std::string seconds_text(uint64_t ms) {
  char s[32];
  std::snprintf(s, sizeof s, "%llu.%03llu s", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return s;
}

std::string short_file_note(const daxo::LoadResult& r, std::optional<int> volume) {
  // Only a raw file can be short. In the direct path (48000 Hz 16-bit
  // stereo at volume 100) the player ends when the data does; everywhere
  // else it plays on to the header's length.
  const char* ends = "the player stops at the end of the data";
  const char* silent = "the player plays silence for the rest";
  if (!daxo::plays_direct(r.format, 100)) return silent;
  if (volume) return daxo::plays_direct(r.format, *volume) ? ends : silent;
  return std::string(ends) + " at volume 100, and plays silence for the rest at any other";
}

void make_parent_folder(const std::string& path) {
  std::string error;
  if (!daxo::make_parent_folder(path, &error)) throw Failure(error);
}

}  // namespace daxo_command
