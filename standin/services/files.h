// Files and folders under one host folder, the guest's root. Guest paths
// are absolute from that root or relative to the guest's working folder,
// resolved by the root's resolver (root_resolver.h): anything that would
// leave the root (a ".." above it, a link pointing outside) is refused with
// -13, whatever the host changes meanwhile. Only regular files and folders
// are opened: a FIFO or a device, which could keep the host waiting, is
// refused with -6 at once. Results are negative errno values. Descriptors
// 0 to 2 are the console's, handed on to it.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/service.h"
#include "services/console.h"
#include "services/root_resolver.h"
#include "services/served_file.h"

namespace vyros {

class FilesService : public Service {
 public:
  explicit FilesService(const std::filesystem::path& root);
  ~FilesService() override;
  const char* name() const override { return "files"; }
  std::vector<SyscallEntry> calls() override;

  const std::filesystem::path& root() const { return resolver_.root(); }
  Console& console() { return console_; }
  // The guest's working folder, "/" at start.
  std::string cwd() const;
  // A host descriptor of the regular file or folder at a guest path,
  // opened with host_flags (root_resolver.h), or a negative errno: how
  // other services read a file the guest names.
  int open_host(const std::string& guest_path, int host_flags) const {
    return resolver_.open(cwd_, guest_path, host_flags);
  }

  // Files the host makes as they are read (served_file.h), opened at their
  // paths for reading only, before any host file there.
  void serve(ServedFiles files) { served_ = std::move(files); }

 private:
  struct OpenFile {
    int host_fd;                         // -1 for a served file
    std::shared_ptr<ServedFile> served;  // with its position
    uint64_t position = 0;
  };

  int32_t sys_open(Kernel& k, const SyscallArgs& a);
  int32_t sys_read(Kernel& k, const SyscallArgs& a);
  int32_t sys_write(Kernel& k, const SyscallArgs& a);
  int32_t sys_close(Kernel& k, const SyscallArgs& a);
  int32_t sys_lseek(Kernel& k, const SyscallArgs& a);
  int32_t sys_writefile(Kernel& k, const SyscallArgs& a);
  int32_t sys_mkdir(Kernel& k, const SyscallArgs& a);
  int32_t sys_unlink(Kernel& k, const SyscallArgs& a);
  int32_t sys_rmdir(Kernel& k, const SyscallArgs& a);
  int32_t sys_getcwd(Kernel& k, const SyscallArgs& a);
  int32_t sys_chdir(Kernel& k, const SyscallArgs& a);

  // The guest string at path into out, or -36 when it is too long; a bad
  // pointer throws (-14).
  int32_t guest_path(Kernel& k, uint32_t path, std::string& out) const;
  OpenFile* find(int32_t fd);
  // The served file at r opened (served_files.cpp): its descriptor or a
  // negative errno; 0 when no file is served there.
  int32_t open_served(const RootResolver::Place& place, uint32_t flags);
  int32_t read_served(Kernel& k, OpenFile& f, uint32_t addr, uint32_t n);
  int32_t seek_served(OpenFile& f, int32_t offset, int whence);
  int32_t lowest_free_fd() const;

  RootResolver resolver_;
  RootFolder cwd_;
  Console console_;
  std::map<int32_t, OpenFile> open_;
  ServedFiles served_;
};

}  // namespace vyros
