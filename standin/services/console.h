// The console behind descriptors 0 to 2, which the files service's
// descriptor table hands on to it: it serves no calls of its own. Writes to
// 1 (and 2) go straight on to the host's standard output (standard error)
// as they are made, so no amount of output is held in memory; only the last
// kKeptOutput bytes written to 1 are kept, for tests. Reads of 0 come from
// a script of bytes set by the host, then from a host descriptor where one
// is given (vyros-run's standard input), then end of file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vyros {

class Kernel;

class Console {
 public:
  static constexpr size_t kKeptOutput = 1u << 20;

  explicit Console(bool echo = true) : echo_(echo) {}

  // The last bytes written to descriptor 1: all of them while they are no
  // more than kKeptOutput.
  const std::string& output() const;
  void set_echo(bool on) { echo_ = on; }
  void set_stdin(std::string bytes) {
    input_ = std::move(bytes);
    input_pos_ = 0;
  }

  // Reads of 0 past the script take what one read of fd gives (-1: none).
  void set_host_input(int fd) { host_input_ = fd; }

  static bool is_console_fd(int32_t fd) { return fd >= 0 && fd <= 2; }
  // read/write/close of descriptors 0 to 2; results as the calls give them.
  int32_t write(Kernel& k, int32_t fd, uint32_t buf, uint32_t count);
  int32_t read(Kernel& k, int32_t fd, uint32_t buf, uint32_t count);
  int32_t close(int32_t fd);

 private:
  void keep(const uint8_t* bytes, size_t n);

  bool echo_;
  bool closed_[3] = {};
  mutable std::string kept_;  // the tail of the output, trimmed when read
  std::string input_;
  size_t input_pos_ = 0;
  int host_input_ = -1;
};

}  // namespace vyros
