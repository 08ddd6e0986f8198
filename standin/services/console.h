// The console, which a process finds behind descriptors 0 to 2 and its
// children inherit: it serves no calls of its own. Writes to 1 (and 2) go
// straight on to the host's standard output (standard error) as they are
// made, so no amount of output is held in memory; only the last
// kKeptOutput bytes written to 1 are kept, for tests. Reads of 0 come from
// the host's standard input (use_host_input: what vyros-run gives a
// program), waiting for it while other processes run, or from a script of
// bytes set by the host, then end of file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "services/open_file.h"

namespace vyros {

class Kernel;
class RawTerminal;

class Console : public std::enable_shared_from_this<Console> {
 public:
  static constexpr size_t kKeptOutput = 1u << 20;

  explicit Console(bool echo = true);
  ~Console();

  // The last bytes written to descriptor 1: all of them while they are no
  // more than kKeptOutput.
  const std::string& output() const;
  void set_echo(bool on) { echo_ = on; }
  void set_stdin(std::string bytes) {
    input_ = std::move(bytes);
    input_pos_ = 0;
    host_input_ = false;
  }
  void use_host_input() { host_input_ = true; }
  // Whether descriptor 0 reads the host's standard input, and it is a terminal.
  bool input_is_terminal() const;
  // Puts that terminal in raw mode (keys as they are typed) until the
  // console goes; common/raw_terminal.h puts it back on every way out.
  void hold_raw_mode();

  // The descriptions of descriptors 0, 1 and 2.
  std::shared_ptr<OpenFile> description(int32_t fd);

  // Results as read and write give them (kWouldWait included).
  int32_t write(Kernel& k, int32_t fd, uint32_t buf, uint32_t count);
  int32_t read(Kernel& k, uint32_t buf, uint32_t count);
  int32_t read_bytes(uint8_t* out, uint32_t n);
  Wait read_wait() const;

 private:
  void keep(const uint8_t* bytes, size_t n);

  bool echo_;
  mutable std::string kept_;  // the tail of the output, trimmed when read
  std::string input_;
  size_t input_pos_ = 0;
  bool host_input_ = false;
  std::unique_ptr<RawTerminal> raw_;
};

}  // namespace vyros
