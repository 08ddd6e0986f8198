#include <cstdio>
#include <filesystem>
#include <iostream>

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

std::vector<uint8_t> read_file(const std::string& path) {
  std::string error;
  auto bytes = daxo::read_bytes(path, &error);
  if (!bytes) throw Failure(error);
  return std::move(*bytes);
}

void make_parent_folder(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) throw Failure("cannot create folder " + parent.string() + ": " + ec.message());
}

}  // namespace daxo_command
