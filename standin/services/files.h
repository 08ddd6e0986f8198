// Files and folders under one host folder, the guest's root. Guest paths
// are absolute from that root or relative to the guest's working folder,
// resolved by the root's resolver (root_resolver.h): anything that would
// leave the root (a ".." above it, a link pointing outside) is refused with
// -13, whatever the host changes meanwhile. Regular files and folders open
// as host files, a FIFO (mkfifo) as one end of a named pipe, on which the
// host never waits (host_file.h); a device, which could keep the host
// waiting, is refused with -6 at once. Results are negative errno values. Descriptors name open
// file descriptions (descriptor_table.h): host files, pipe ends (pipe.h), and at 0 to 2 the
// console's. A read or write that must wait lets the other processes run and is made again
// (Kernel::wait).
#pragma once
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/service.h"
#include "services/console.h"
#include "services/descriptor_table.h"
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
  Console& console() { return *console_; }
  DescriptorTable& descriptors() { return table_; }
  // The guest's working folder, "/" at start.
  std::string cwd() const;

  // A host descriptor of the regular file or folder at a guest path,
  // opened with host_flags (root_resolver.h), or a negative errno: how
  // other services read a file the guest names.
  int open_host(const std::string& guest_path, int host_flags) const {
    return resolver_.open(cwd_, guest_path, host_flags);
  }

  // open_host() of the guest string at path; a bad pointer throws (-14).
  int open_guest(Kernel& k, uint32_t path, int host_flags) const;
  // Where the guest string at path leads (RootResolver::resolve, a final
  // link followed), to act through the parent's descriptor.
  RootResolver::Place locate_guest(Kernel& k, uint32_t path) const;

  // The components below the root a guest path leads to, or a negative
  // errno. With follow_last false a final symbolic link is not followed.
  // Only to name a place (a served file); what is opened, made or loaded
  // goes through the resolver's descriptors.
  struct Resolved {
    int32_t error = 0;
    std::vector<std::string> parts;
  };
  Resolved resolve(const std::string& guest_path, bool follow_last = true) const;

  // A child's start (spawn): descriptors 0 to 2 are the parent's stdio[i]
  // (-1: the parent's own i), every other one the parent's under its own
  // number when all is set; the working folder is the parent's. Parent
  // descriptors that are not open were refused before.
  void inherit(const FilesService& parent, const std::array<int32_t, 3>& stdio, bool all);

  // Files the host makes as they are read (served_file.h), opened at their
  // paths for reading only, before any host file there.
  void serve(ServedFiles files) { served_ = std::move(files); }

 private:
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
  // descriptor_calls.cpp
  int32_t sys_pipe(Kernel& k, const SyscallArgs& a);
  int32_t sys_mkfifo(Kernel& k, const SyscallArgs& a);
  int32_t sys_dup(Kernel& k, const SyscallArgs& a);
  int32_t sys_dup2(Kernel& k, const SyscallArgs& a);
  int32_t sys_fd_set_nonblock(Kernel& k, const SyscallArgs& a);
  int32_t open_fifo_end(Kernel& k, const RootResolver::Place& fifo, uint32_t flags);
  // The served file at r opened (served_files.cpp): its descriptor or a
  // negative errno; 0 when no file is served there.
  int32_t open_served(const Resolved& r, uint32_t flags);
  // console_keys.cpp
  int32_t sys_getkey(Kernel& k, const SyscallArgs& a);
  bool more_key_bytes(OpenFile& in);

  // The guest string at path into out, or -36 when it is too long; a bad
  // pointer throws (-14).
  int32_t guest_path(Kernel& k, uint32_t path, std::string& out) const;

  RootResolver resolver_;
  RootFolder cwd_;
  std::shared_ptr<Console> console_ = std::make_shared<Console>();
  DescriptorTable table_;
  // A blocking write is made whole: what of it went before it had to wait.
  struct WriteInProgress {
    int32_t fd;
    uint32_t buf, count, done;
  };
  std::optional<WriteInProgress> partial_write_;
  std::string key_bytes_;  // read from descriptor 0 for getkey, not yet given
  ServedFiles served_;
};

}  // namespace vyros
