// Guest paths resolved inside one host folder, the root, so that nothing
// the host changes meanwhile can lead outside it. The root and the working
// folder are held as descriptors; a path is walked one component at a
// time from a held folder, each opened without following a symbolic link,
// and a link is read and followed by hand: a relative one from the folder
// that holds it, an absolute one only if it names a place inside the root
// (then from the root), any ".." above the root refused with -13. The call
// then acts on the last component through its parent's descriptor, never
// through a joined path string, so a folder swapped for a link between two
// steps is never gone through. Results are negative errno values.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace vyros {

// An owned host descriptor, closed when dropped.
class HostFd {
 public:
  HostFd() = default;
  explicit HostFd(int fd) : fd_(fd) {}
  HostFd(HostFd&& o) noexcept : fd_(o.release()) {}
  HostFd& operator=(HostFd&& o) noexcept;
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  ~HostFd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// A folder inside the root: its descriptor and its components below the
// root, as they were when it was reached (what getcwd shows).
struct RootFolder {
  HostFd fd;
  std::vector<std::string> parts;
  // Another descriptor of the same folder (a child process's).
  RootFolder duplicate() const;
};

class RootResolver {
 public:
  // Throws std::filesystem::filesystem_error when root is no folder.
  explicit RootResolver(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  // The root itself, as a working folder.
  RootFolder top() const;

  // Where a path leads: the folder holding its last component and that
  // component's name ("." when the path ends at a folder it went into).
  struct Place {
    int32_t error = 0;
    HostFd parent;
    std::string name;
    std::vector<std::string> parts;  // of the parent, below the root
  };
  // With follow_last false a final symbolic link is the place itself.
  Place resolve(const RootFolder& cwd, const std::string& path, bool follow_last) const;

  // The calls, each on the place a path leads to.
  int open(const RootFolder& cwd, const std::string& path, int host_flags) const;
  int32_t mkdir(const RootFolder& cwd, const std::string& path) const;
  int32_t mkfifo(const RootFolder& cwd, const std::string& path) const;
  int32_t unlink(const RootFolder& cwd, const std::string& path) const;
  int32_t rmdir(const RootFolder& cwd, const std::string& path) const;
  // The folder a path leads to, to be the working folder.
  int32_t folder(const RootFolder& cwd, const std::string& path, RootFolder& out) const;

 private:
  std::filesystem::path root_;
  HostFd root_fd_;
};

}  // namespace vyros
