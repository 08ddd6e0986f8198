#include "track_folder.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vyros_play {
namespace {

namespace fs = std::filesystem;

// The helper: it holds nothing of the parent's but its ends of the two
// pipes, ignores the terminal's and the group's ending signals (Ctrl-C,
// kill -TERM -PGID reach the whole process group), makes the folder and
// tells the parent its name, and once the alive pipe gives end of file,
// the parent being gone, removes the folder. The folder exists only while
// the helper is there to remove it.
[[noreturn]] void make_then_remove(const fs::path& base, int alive, int name_out) {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_IGN);
  sigset_t all;
  sigemptyset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != alive && fd != name_out) ::close(fd);
  std::string pattern = (base / "vyros-play-XXXXXX").string();
  bool made = ::mkdtemp(pattern.data()) != nullptr;
  std::error_code ec;
  if (made) made = fs::create_directory(fs::path(pattern) / "audio", ec);
  std::string reply = made ? pattern + '\n' : std::string("\n");
  ssize_t ignored = ::write(name_out, reply.data(), reply.size());
  (void)ignored;
  ::close(name_out);
  char c;
  while (::read(alive, &c, 1) != 0) {
  }
  if (made) fs::remove_all(pattern, ec);
  ::_exit(0);
}

// The folder's name as the helper sends it; empty when it made none.
std::string read_name(int fd) {
  std::string name;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) name.append(buf, size_t(n));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace

TrackFolder::TrackFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  int alive[2], name[2];
  if (::pipe2(alive, O_CLOEXEC) != 0) throw std::runtime_error("cannot set up a temporary folder");
  if (::pipe2(name, O_CLOEXEC) != 0) {
    ::close(alive[0]), ::close(alive[1]);
    throw std::runtime_error("cannot set up a temporary folder");
  }
  // No signal reaches the helper before it ignores them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  helper_ = ::fork();
  if (helper_ == 0) make_then_remove(base, alive[0], name[1]);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(alive[0]);
  ::close(name[1]);
  alive_ = alive[1];
  root_ = helper_ > 0 ? read_name(name[0]) : "";
  ::close(name[0]);
  if (root_.empty()) {
    ::close(alive_);
    alive_ = -1;
    if (helper_ > 0) ::waitpid(helper_, nullptr, 0);
    throw std::runtime_error("cannot make a temporary folder in " + base.string());
  }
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
