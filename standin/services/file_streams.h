// File streams (vyrfs_stream_begin, _write, _end): a file written piece by
// piece that appears at its path only when the stream ends, whole,
// replacing what was there. Until then it has no name (staged_file.h), so
// a stream its process never ends leaves nothing behind.
#pragma once
#include <map>
#include <memory>

#include "core/service.h"

namespace vyros {

class FileStreamService : public Service {
 public:
  static constexpr int32_t kMaxStreams = 16;  // open at once, per process

  FileStreamService();
  ~FileStreamService() override;
  const char* name() const override { return "file streams"; }
  std::vector<SyscallEntry> calls() override;

 private:
  struct Stream;
  int32_t sys_begin(Kernel& k, const SyscallArgs& a);
  int32_t sys_write(Kernel& k, const SyscallArgs& a);
  int32_t sys_end(Kernel& k, const SyscallArgs& a);

  std::map<int32_t, std::unique_ptr<Stream>> streams_;
};

}  // namespace vyros
