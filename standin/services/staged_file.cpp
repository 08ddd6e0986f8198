#include "staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vyros {
namespace {

int32_t neg_errno() { return -int32_t(errno); }

// Errors of O_TMPFILE that mean the file system has no unnamed files.
bool lacks_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

constexpr int kSpareNames = 100;

}  // namespace

StagedFile::StagedFile(HostFd folder, std::string name, Staging staging)
    : folder_(std::move(folder)), name_(std::move(name)) {
  if (staging == Staging::Named) {
    open_named();
    return;
  }
  int fd = ::openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    data_ = HostFd(fd);
    return;
  }
  if (!lacks_unnamed_files(errno)) {
    error_ = neg_errno();
    return;
  }
  open_named();
}

void StagedFile::open_named() {
  for (int n = 0; n < kSpareNames; ++n) {
    std::string partial = spare_name(n);
    int fd = ::openat(folder_.get(), partial.c_str(),
                      O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      data_ = HostFd(fd);
      partial_ = partial;
      return;
    }
    if (errno != EEXIST) break;
  }
  error_ = neg_errno();
}

StagedFile::~StagedFile() {
  if (!partial_.empty()) ::unlinkat(folder_.get(), partial_.c_str(), 0);
}

std::string StagedFile::spare_name(int n) const {
  return "." + name_ + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

int32_t StagedFile::link_unnamed() {
  std::string data = "/proc/self/fd/" + std::to_string(data_.get());
  for (int n = 0; n < kSpareNames; ++n) {
    std::string beside = spare_name(n);
    if (::linkat(AT_FDCWD, data.c_str(), folder_.get(), beside.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return neg_errno();
    }
    partial_ = beside;  // removed by the destructor if the rename fails
    return 0;
  }
  return -EEXIST;
}

int32_t StagedFile::commit() {
  if (error_) return error_;
  if (partial_.empty())
    if (int32_t e = link_unnamed()) return e;
  data_ = HostFd();
  if (::renameat(folder_.get(), partial_.c_str(), folder_.get(), name_.c_str()) != 0)
    return neg_errno();
  partial_.clear();
  return 0;
}

}  // namespace vyros
