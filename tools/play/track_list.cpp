#include "track_list.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>

namespace vyros_play {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 16;  // playlists within playlists, folders within folders

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

std::string extension(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  return lower(ext.empty() ? ext : ext.substr(1));
}

bool is_url(const std::string& s) {
  size_t colon = s.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  return std::all_of(s.begin(), s.begin() + ptrdiff_t(colon), [](char c) {
    return std::isalnum(uint8_t(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool is_playlist(const std::string& name) {
  std::string ext = extension(name);
  return ext == "m3u" || ext == "m3u8" || ext == "pls";
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t start = s.find_first_not_of(" \t");
  return start == std::string::npos ? "" : s.substr(start);
}

// An entry of a playlist as a path: relative ones from the playlist's folder.
std::string entry_path(const std::string& entry, const fs::path& folder) {
  if (entry.rfind("file://", 0) == 0) return entry.substr(7);
  if (is_url(entry) || fs::path(entry).is_absolute()) return entry;
  return (folder / entry).string();
}

class Expander {
 public:
  Expander(std::ostream& log, bool* refused) : log_(log), refused_(refused) {}

  void add(const std::string& item, int depth) {
    if (is_url(item)) return refuse(item, "a URL; only files are played");
    if (depth > kMaxDepth) return refuse(item, "nested too deep");
    std::error_code ec;
    if (item != "-" && fs::is_directory(item, ec)) {
      size_t before = out.size();
      add_folder(item, depth);
      if (depth == 0 && out.size() == before) refuse(item, "holds no audio files");
      return;
    }
    if (is_playlist(item) && fs::is_regular_file(item, ec)) return add_playlist(item, depth);
    out.push_back(item);
  }

  std::vector<std::string> out;

 private:
  void refuse(const std::string& item, const std::string& why) {
    log_ << "vyros-play: " << item << ": " << why << "\n";
    *refused_ = true;
  }

  void add_folder(const std::string& folder, int depth) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (const auto& e : fs::directory_iterator(folder, ec)) entries.push_back(e);
    if (ec) return refuse(folder, "cannot be read (" + ec.message() + ")");
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return natural_less(a.path().filename().string(), b.path().filename().string());
    });
    for (const auto& e : entries) {
      std::string name = e.path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      if (e.is_directory(ec))
        add_folder(e.path().string(), depth + 1);
      else if (audio_extension(name))
        out.push_back(e.path().string());
    }
  }

  void add_playlist(const std::string& list, int depth) {
    std::ifstream in(list);
    if (!in) return refuse(list, "cannot be read");
    fs::path folder = fs::path(list).parent_path();
    std::vector<std::string> entries;
    std::string line;
    if (extension(list) == "pls") {
      std::map<long, std::string> numbered;  // FileN=, in the order of N
      while (std::getline(in, line)) {
        line = trimmed(line);
        if (lower(line.substr(0, 4)) != "file" || line.find('=') == std::string::npos) continue;
        std::string n = line.substr(4, line.find('=') - 4);
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
        numbered[std::stol(n)] = trimmed(line.substr(line.find('=') + 1));
      }
      for (auto& [n, entry] : numbered) entries.push_back(entry);
    } else {
      bool first = true;
      while (std::getline(in, line)) {
        // A byte order mark may begin an .m3u8 file.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line = line.substr(3);
        first = false;
        line = trimmed(line);
        if (!line.empty() && line[0] != '#') entries.push_back(line);
      }
    }
    for (const std::string& e : entries) add(entry_path(e, folder), depth + 1);
  }

  std::ostream& log_;
  bool* refused_;
};

}  // namespace

bool natural_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(uint8_t(a[i])) && std::isdigit(uint8_t(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(uint8_t(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(uint8_t(b[je]))) ++je;
      // Without leading zeros, the longer run is the larger number.
      size_t is = a.find_first_not_of('0', i), js = b.find_first_not_of('0', j);
      is = std::min(is, ie);
      js = std::min(js, je);
      if (ie - is != je - js) return ie - is < je - js;
      int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0;
      i = ie;
      j = je;
      continue;
    }
    int ca = std::tolower(uint8_t(a[i])), cb = std::tolower(uint8_t(b[j]));
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;
}

bool audio_extension(const std::string& name) {
  static const std::set<std::string> known = [] {
    std::set<std::string> s = {"daxo", "ogg", "oga", "opus", "mp3", "aif", "aifc"};
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension)
        s.insert(lower(info.extension));
    }
    s.erase("raw");  // headerless samples: not something a folder's file is played as
    return s;
  }();
  return known.count(extension(name)) > 0;
}

std::vector<std::string> expand_list(const std::vector<std::string>& given, std::ostream& log,
                                     bool* refused) {
  Expander e(log, refused);
  for (const std::string& item : given) e.add(item, 0);
  return e.out;
}

}  // namespace vyros_play
