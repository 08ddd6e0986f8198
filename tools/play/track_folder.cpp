#include "track_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vyros_play {
namespace {

namespace fs = std::filesystem;

// The helper: it holds nothing of the parent's but the read end of the
// pipe, ignores the terminal's signals (Ctrl-C reaches the whole process
// group), and once the pipe gives end of file, the parent being gone,
// removes the folder.
[[noreturn]] void wait_then_remove(const fs::path& root, int alive) {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_IGN);
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != alive) ::close(fd);
  char c;
  while (::read(alive, &c, 1) != 0) {
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  ::_exit(0);
}

}  // namespace

TrackFolder::TrackFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "vyros-play-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a temporary folder in " + base.string());
  root_ = pattern;
  fs::create_directory(root_ / "audio", ec);
  int fds[2];
  if (ec || ::pipe2(fds, O_CLOEXEC) != 0) {
    fs::remove_all(root_, ec);
    throw std::runtime_error("cannot set up the temporary folder " + root_.string());
  }
  helper_ = ::fork();
  if (helper_ == 0) wait_then_remove(root_, fds[0]);
  ::close(fds[0]);
  alive_ = fds[1];
}

TrackFolder::~TrackFolder() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  if (alive_ >= 0) ::close(alive_);  // the helper finds nothing left and ends
  if (helper_ > 0) ::waitpid(helper_, nullptr, 0);
}

void TrackFolder::clear() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_ / "audio", ec))
    fs::remove_all(entry.path(), ec);
}

}  // namespace vyros_play
