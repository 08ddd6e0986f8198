// Files installed with the commands (cmake --install, the Debian package):
// the player, its default track and the window's font, under the prefix the
// running command is installed in (PREFIX/bin/vyros-play reads
// PREFIX/libexec/vyros/view_backend_daxo and PREFIX/share/vyros/...).
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vyros {

// Where the installed files lie below the prefix.
constexpr const char* kInstalledPlayer = "libexec/vyros/view_backend_daxo";
constexpr const char* kInstalledTrack = "share/vyros/default.daxo";
constexpr const char* kInstalledFont = "share/vyros/DejaVuSans.ttf";

// The file at this path below the running command's prefix (the folder
// above the one it lies in), when it is there.
std::optional<std::filesystem::path> installed_file(const std::string& below_prefix);

}  // namespace vyros
