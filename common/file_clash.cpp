#include "file_clash.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace vyros {
namespace {

namespace fs = std::filesystem;

// What a path stands for: an existing file, a name to be made, or nothing
// that can clash (/dev/null).
struct Identity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string made_at;  // where a file not there yet would be made

  bool operator==(const Identity& o) const {
    return exists == o.exists && (exists ? dev == o.dev && ino == o.ino : made_at == o.made_at);
  }
};

bool is_dev_null(const struct stat& s) { return S_ISCHR(s.st_mode) && s.st_rdev == makedev(1, 3); }

std::optional<Identity> identity(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) == 0) {
    if (is_dev_null(s)) return std::nullopt;
    return Identity{true, s.st_dev, s.st_ino, {}};
  }
  std::error_code ec;
  fs::path made = fs::weakly_canonical(fs::absolute(follow_links(path), ec), ec);
  return Identity{false, 0, 0, made.string()};
}

}  // namespace

fs::path follow_links(fs::path p) {
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    fs::path link = fs::read_symlink(p, ec);
    if (ec) break;
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return p;
}

std::vector<NamedFile> standard_input_file() {
  struct stat s {};
  if (::fstat(STDIN_FILENO, &s) != 0 || !S_ISREG(s.st_mode)) return {};
  return {{"standard input", "/dev/stdin"}};
}

std::string file_clash(const std::vector<NamedFile>& inputs,
                       const std::vector<NamedFile>& outputs) {
  std::vector<std::optional<Identity>> in, out;
  for (const NamedFile& f : inputs) in.push_back(identity(f.path));
  for (const NamedFile& f : outputs) out.push_back(identity(f.path));
  auto name = [](const NamedFile& f) {
    return f.path == "/dev/stdin" ? f.role : f.role + " " + f.path;
  };
  for (size_t o = 0; o < outputs.size(); ++o) {
    if (!out[o]) continue;
    for (size_t i = 0; i < inputs.size(); ++i)
      if (in[i] && *in[i] == *out[o])
        return outputs[o].role + " " + outputs[o].path + " would overwrite " + name(inputs[i]);
    for (size_t p = 0; p < o; ++p)
      if (out[p] && *out[p] == *out[o])
        return name(outputs[p]) + " and " + name(outputs[o]) + " are the same file";
  }
  return "";
}

}  // namespace vyros
