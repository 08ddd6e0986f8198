// A process's descriptors: small numbers naming open file descriptions.
// dup() and dup2() make a second name for the same description; a child
// gets the descriptions its parent passes it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "services/open_file.h"

namespace vyros {

class DescriptorTable {
 public:
  static constexpr int32_t kMaxOpen = 256;  // descriptors per process

  OpenFile* find(int32_t fd) const;
  std::shared_ptr<OpenFile> get(int32_t fd) const;
  bool is_open(int32_t fd) const { return open_.count(fd) != 0; }
  // The lowest free descriptor for f (from `from` on); -24 when the
  // table is full.
  int32_t add(std::shared_ptr<OpenFile> f, int32_t from = 0);
  // f under fd, closing what fd held; -9 for a descriptor out of range.
  int32_t put(int32_t fd, std::shared_ptr<OpenFile> f);
  int32_t close(int32_t fd);
  int32_t dup(int32_t fd);
  int32_t dup2(int32_t fd, int32_t target);
  void clear() { open_.clear(); }
  const std::map<int32_t, std::shared_ptr<OpenFile>>& all() const { return open_; }

 private:
  std::map<int32_t, std::shared_ptr<OpenFile>> open_;
};

}  // namespace vyros
