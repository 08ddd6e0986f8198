/*
 * Takes the running executable's path, goes up two folders (/usr/bin/vyros-play gives /usr) and
 * yields nothing on any failure.
 */
#include "cli/installed_files.h"

namespace vyros {

std::optional<std::filesystem::path> installed_file(const std::string& below_prefix) {
  std::error_code ec;
  std::filesystem::path command = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  std::filesystem::path file = command.parent_path().parent_path() / below_prefix;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

}  // namespace vyros
