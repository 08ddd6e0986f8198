#include "output_file.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

namespace vyros {
namespace {

bool written_directly(const std::filesystem::path& destination) {
  std::error_code ec;
  auto status = std::filesystem::status(destination, ec);
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

// Unique within the process and, through the pid, across processes.
std::filesystem::path temporary_beside(const std::filesystem::path& destination) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = destination;
  temp += ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  return temp;
}

}  // namespace

OutputFile::OutputFile(std::filesystem::path destination)
    : destination_(std::move(destination)),
      temp_(written_directly(destination_) ? destination_ : temporary_beside(destination_)),
      direct_(temp_ == destination_) {}

OutputFile::~OutputFile() {
  if (committed_ || direct_) return;
  std::error_code ignored;
  std::filesystem::remove(temp_, ignored);
}

bool OutputFile::commit(std::string* error) {
  if (direct_) return committed_ = true;
  std::error_code ec;
  std::filesystem::rename(temp_, destination_, ec);
  if (ec) {
    if (error) *error = "cannot write " + destination_.string() + ": " + ec.message();
    std::filesystem::remove(temp_, ec);
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace vyros
