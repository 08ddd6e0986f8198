#include "services/picture_spool.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include "output_file.h"

namespace vyros {

void PictureSpool::keep(uint64_t time_us, const Image& image, bool blank) {
  if (has(time_us)) return;
  Kept& k = kept_[time_us];
  k.blank = blank;
  if (!file_) file_.reset(std::tmpfile());  // unnamed: nothing is left behind
  if (!file_ || std::fseek(file_.get(), 0, SEEK_END) != 0 ||
      (k.offset = std::ftell(file_.get())) < 0 || !write_png(image, file_.get())) {
    k.failure = "cannot keep the picture at " + std::to_string(time_us / 1000) +
                " ms in a temporary file: " + std::strerror(errno);
    return;
  }
  k.size = std::ftell(file_.get()) - k.offset;
}

void PictureSpool::fail(uint64_t time_us, const std::string& why) {
  if (!has(time_us)) kept_[time_us].failure = why;
}

std::optional<std::vector<uint8_t>> PictureSpool::png(uint64_t time_us) const {
  auto it = kept_.find(time_us);
  if (it == kept_.end() || !it->second.failure.empty()) return std::nullopt;
  std::vector<uint8_t> bytes(size_t(it->second.size));
  if (std::fseek(file_.get(), it->second.offset, SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
    return std::nullopt;
  return bytes;
}

std::optional<Image> PictureSpool::picture(uint64_t time_us) const {
  std::optional<std::vector<uint8_t>> bytes = png(time_us);
  std::string error;
  return bytes ? read_png(*bytes, &error) : std::nullopt;
}

bool PictureSpool::save(uint64_t time_us, const std::string& path, const std::string& program,
                        std::ostream& log) const {
  auto it = kept_.find(time_us);
  if (it == kept_.end()) return false;
  const Kept& k = it->second;
  if (!k.failure.empty()) {
    log << program << ": " << k.failure << "\n";
    return false;
  }
  OutputFile out(path);
  std::string error = out.error();
  if (error.empty()) {
    std::optional<std::vector<uint8_t>> bytes = png(time_us);
    std::FILE* to = std::fopen(out.temp_path().c_str(), "wb");
    bool copied = bytes && to && std::fwrite(bytes->data(), 1, bytes->size(), to) == bytes->size();
    if (to && std::fclose(to) != 0) copied = false;
    if (!copied) error = "cannot write PNG " + path;
  }
  if (!error.empty() || !out.commit(&error)) {
    log << program << ": " << error << "\n";
    return false;
  }
  if (k.blank) log << program << ": no frame presented by then; " << path << " is blank\n";
  return true;
}

}  // namespace vyros
