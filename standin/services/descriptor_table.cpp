#include "descriptor_table.h"

namespace vyros {
namespace {

constexpr int32_t kEBADF = -VYROS_EBADF, kEMFILE = -VYROS_EMFILE;

}  // namespace

OpenFile* DescriptorTable::find(int32_t fd) const {
  auto it = open_.find(fd);
  return it == open_.end() ? nullptr : it->second.get();
}

std::shared_ptr<OpenFile> DescriptorTable::get(int32_t fd) const {
  auto it = open_.find(fd);
  return it == open_.end() ? nullptr : it->second;
}

int32_t DescriptorTable::add(std::shared_ptr<OpenFile> f, int32_t from) {
  if (open_.size() >= size_t(kMaxOpen)) return kEMFILE;
  int32_t fd = from;
  while (open_.count(fd)) ++fd;
  if (fd >= kMaxOpen) return kEMFILE;
  open_[fd] = std::move(f);
  return fd;
}

int32_t DescriptorTable::put(int32_t fd, std::shared_ptr<OpenFile> f) {
  if (fd < 0 || fd >= kMaxOpen) return kEBADF;
  open_[fd] = std::move(f);
  return fd;
}

int32_t DescriptorTable::close(int32_t fd) { return open_.erase(fd) ? 0 : kEBADF; }

int32_t DescriptorTable::dup(int32_t fd) {
  std::shared_ptr<OpenFile> f = get(fd);
  return f ? add(std::move(f)) : kEBADF;
}

int32_t DescriptorTable::dup2(int32_t fd, int32_t target) {
  std::shared_ptr<OpenFile> f = get(fd);
  if (!f) return kEBADF;
  if (fd == target) return target;
  return put(target, std::move(f));
}

}  // namespace vyros
