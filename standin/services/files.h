// Files and folders under one host folder, the guest's root. Guest paths
// are absolute from that root or relative to the guest's working folder;
// every path is resolved component by component, following symbolic links
// by hand, and anything that would leave the root (a ".." above it, a link
// pointing outside) is refused with -13. Only regular files and folders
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
#include "services/served_file.h"

namespace vyros {

class FilesService : public Service {
 public:
  explicit FilesService(const std::filesystem::path& root);
  ~FilesService() override;
  const char* name() const override { return "files"; }
  std::vector<SyscallEntry> calls() override;

  const std::filesystem::path& root() const { return root_; }
  Console& console() { return console_; }
  // The guest's working folder, "/" at start.
  std::string cwd() const;

  // Host path of a guest path inside the root, or a negative errno. With
  // follow_last false a final symbolic link is not followed (unlink).
  struct Resolved {
    int32_t error = 0;
    std::filesystem::path host;
    std::vector<std::string> parts;  // components below the root
  };
  Resolved resolve(const std::string& guest_path, bool follow_last = true) const;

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

  // resolve() of the guest string at path; a bad pointer throws (-14).
  Resolved resolve_guest(Kernel& k, uint32_t path, bool follow_last = true) const;
  OpenFile* find(int32_t fd);
  // The served file at r opened (served_files.cpp): its descriptor or a
  // negative errno; 0 when no file is served there.
  int32_t open_served(const Resolved& r, uint32_t flags);
  int32_t read_served(Kernel& k, OpenFile& f, uint32_t addr, uint32_t n);
  int32_t seek_served(OpenFile& f, int32_t offset, int whence);
  int32_t lowest_free_fd() const;

  std::filesystem::path root_;
  std::vector<std::string> cwd_;
  Console console_;
  std::map<int32_t, OpenFile> open_;
  ServedFiles served_;
};

}  // namespace vyros
