// getkey: the next key typed on the console, read from descriptor 0 (the
// console, or whatever the process was given there: a pipe, a file). A
// byte is its own key code; a terminal's arrow sequences (ESC [ A to D)
// are the arrow keys' codes. The console's terminal is in raw mode once
// keys are read from it (Console::hold_raw_mode), where Enter gives a
// carriage return: its key code is that of Enter, 10.
#include "core/kernel.h"
#include "services/files.h"

namespace vyros {
namespace {

constexpr int32_t kEscape = 27;
constexpr uint32_t kReadAhead = 16;

int32_t arrow(char c) {
  switch (c) {
    case 'A': return VYROS_KEY_UP;
    case 'B': return VYROS_KEY_DOWN;
    case 'C': return VYROS_KEY_RIGHT;
    case 'D': return VYROS_KEY_LEFT;
    default: return 0;
  }
}

}  // namespace

// The bytes there are now, without waiting; false when there were none.
bool FilesService::more_key_bytes(OpenFile& in) {
  uint8_t bytes[kReadAhead];
  int32_t got = in.read_bytes(bytes, kReadAhead);
  if (got <= 0) return false;
  key_bytes_.append(reinterpret_cast<const char*>(bytes), size_t(got));
  return true;
}

int32_t FilesService::sys_getkey(Kernel& k, const SyscallArgs&) {
  OpenFile* in = table_.find(0);
  if (!in) return -VYROS_EBADF;
  bool terminal = in->is_console() && console_->input_is_terminal();
  if (terminal) console_->hold_raw_mode();
  if (key_bytes_.empty()) {
    uint8_t bytes[kReadAhead];
    int32_t got = in->read_bytes(bytes, kReadAhead);
    if (got == kWouldWait) {
      if (in->nonblock) return -VYROS_EAGAIN;
      k.wait(in->read_wait());
      return 0;
    }
    if (got == 0) return -VYROS_EIO;  // the input has ended
    if (got < 0) return got;
    key_bytes_.assign(reinterpret_cast<const char*>(bytes), size_t(got));
  }
  // An escape begins an arrow key's sequence when the rest of it is there.
  while (key_bytes_[0] == kEscape && key_bytes_.size() < 3 && more_key_bytes(*in)) {
  }
  if (key_bytes_[0] == kEscape && key_bytes_.size() >= 3 && key_bytes_[1] == '[')
    if (int32_t code = arrow(key_bytes_[2])) {
      key_bytes_.erase(0, 3);
      return code;
    }
  int32_t key = static_cast<uint8_t>(key_bytes_[0]);
  key_bytes_.erase(0, 1);
  return terminal && key == '\r' ? VYROS_KEY_ENTER : key;
}

}  // namespace vyros
